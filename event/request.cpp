#include "event/request.h"

#include <cstdio>

#include "report/console.h"

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// The output's lines, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int exchange_node(const std::string& name, std::string* kind) {
    const std::string stem = "RTRIM";
    if (name.size() != 12 || name[8] != '.') return 0;
    for (size_t i = 0; i < stem.size(); i++)
        if (upper(name[i]) != stem[i]) return 0;
    int node = 0;
    for (size_t i = 5; i < 8; i++) {
        if (name[i] < '0' || name[i] > '9') return 0;
        node = node * 10 + (name[i] - '0');
    }
    if (node < 1) return 0;
    kind->clear();
    for (size_t i = 9; i < 12; i++) *kind += upper(name[i]);
    return node;
}

std::string exchange_name(int node, const char* kind) {
    char name[16];
    std::snprintf(name, sizeof name, "RTRIM%03d.%.3s", node % 1000, kind);
    return name;
}

std::vector<std::string> request_words(const std::string& tail) {
    std::vector<std::string> words;
    std::string word;
    for (char c : tail) {
        if (blank(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string dos_answer(int status, const std::string& output, bool utf8) {
    // A batch file tests the errorlevels rostrim gives; the host's own
    // failures (a rostrim that could not be started: 126, 127) are 255 there.
    bool ours = status == 0 || status == 4 || status == 8 || status == 12 || status == 16 ||
                status == 20 || status == 255;
    std::string answer = std::to_string(ours ? status : 255) + "\r\n";
    char before = 0;
    for (char c : utf8 ? con_dos_bytes(output) : output) {
        if (c == '\n' && before != '\r') answer += '\r';
        answer += c;
        before = c;
    }
    return answer;
}

std::string first_message_line(const std::string& output) {
    std::vector<std::string> lines = lines_of(output);
    size_t i = 0;
    // The banner: the program's name and version, and its line under it.
    if (!lines.empty() && lines[0].rfind("ROSTRIM v", 0) == 0) i = 2;
    for (; i < lines.size(); i++) {
        const std::string& line = lines[i];
        size_t start = 0;
        while (start < line.size() && blank(line[start])) start++;
        if (start == line.size()) continue;
        // The run's own screen before its end: the summary and the bar.
        if (line.find(" Mode - Using ") != std::string::npos ||
            line.compare(start, 9, "Progress:") == 0)
            continue;
        return line.substr(start);
    }
    return "";
}

std::string failure_line(int status, const std::string& output, const std::string& log) {
    std::string message = first_message_line(output);
    return "rostrim failed: status " + std::to_string(status) +
           (message.empty() ? "" : ": " + message) + "; see " + log;
}
