#include "event/request.h"

#include <gtest/gtest.h>

TEST(Exchange, NamesAreReadAsDosComparesThem) {
    struct {
        const char* name;
        int node;
        const char* kind;
    } cases[] = {
        {"RTRIM001.REQ", 1, "REQ"},  {"rtrim002.req", 2, "REQ"}, {"RTRIM999.BRK", 999, "BRK"},
        {"RtRiM042.aCk", 42, "ACK"}, {"RTRIM000.REQ", 0, ""},    {"RTRIM1.REQ", 0, ""},
        {"RTRIM0001.REQ", 0, ""},    {"RTRIMAB1.REQ", 0, ""},    {"RTRIM001REQ", 0, ""},
        {"XTRIM001.REQ", 0, ""},     {"RTRIM001.REQX", 0, ""},   {"RTRIM-01.REQ", 0, ""},
    };
    for (const auto& c : cases) {
        std::string kind = "?";
        EXPECT_EQ(exchange_node(c.name, &kind), c.node) << c.name;
        if (c.node) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
    EXPECT_EQ(exchange_name(2, "ANS"), "RTRIM002.ANS");
    EXPECT_EQ(exchange_name(999, "ANT"), "RTRIM999.ANT");
}

TEST(Exchange, RequestWordsAreSplitOnBlanksAndTabsOnly) {
    using words = std::vector<std::string>;
    EXPECT_EQ(request_words("PROCESS BACKUP"), (words{"PROCESS", "BACKUP"}));
    EXPECT_EQ(request_words("  estimate\t\tNOLOG  "), (words{"estimate", "NOLOG"}));
    EXPECT_EQ(request_words(""), words{});
    EXPECT_EQ(request_words(" \t "), words{});
    // Bytes as typed: no shell, no quotes, CP437 kept.
    EXPECT_EQ(request_words("\"A B\" $(x) \x82\xe9;|"),
              (words{"\"A", "B\"", "$(x)", "\x82\xe9;|"}));
}

TEST(Exchange, TheAnswerIsTheStatusThenDosText) {
    EXPECT_EQ(dos_answer(0, "", false), "0\r\n");
    EXPECT_EQ(dos_answer(16, "a\nb\r\nc\n\n", false), "16\r\na\r\nb\r\nc\r\n\r\n");
    // A lone CR, and the CP437 bytes, stay as they are.
    EXPECT_EQ(dos_answer(255, "x\ry\xdb\xb0\n", false), "255\r\nx\ry\xdb\xb0\r\n");
    EXPECT_EQ(dos_answer(4, "\n", false), "4\r\n\r\n");
    // A rostrim the host could not start is no status of rostrim's.
    EXPECT_EQ(dos_answer(127, "", false), "255\r\n");
    EXPECT_EQ(dos_answer(126, "", false), "255\r\n");
}

TEST(Exchange, TheFailureLineCarriesTheRunsFirstMessage) {
    const std::string banner =
        "ROSTRIM v1.50 (for TG 2.5n+ only) - Nov 06 1991 - Inactive user file trimmer\n"
        "Retires the users who stayed away too long; keeps everyone else.\n";
    EXPECT_EQ(first_message_line(banner + "\n  C:\\BBS\\DATA\\USER.LST is open\r\nmore\n"),
              "C:\\BBS\\DATA\\USER.LST is open");
    EXPECT_EQ(first_message_line("cannot start rostrim: No such file\n"),
              "cannot start rostrim: No such file");
    EXPECT_EQ(first_message_line(banner), "");
    EXPECT_EQ(
        first_message_line(banner + "\nPROCESS Mode - Using C:\\BBS\\DATA\\USER.LST  417800 Bytes  "
                                    "199 Users\n\nProgress: \xdb\xdb\xb0\nStopped by SIGINT; "
                                    "C:\\BBS\\DATA\\USER.LST not changed\n"),
        "Stopped by SIGINT; C:\\BBS\\DATA\\USER.LST not changed");
    EXPECT_EQ(failure_line(16, banner + "held by dosbox (pid 12)\n", "/l/e.log"),
              "rostrim failed: status 16: held by dosbox (pid 12); see /l/e.log");
    EXPECT_EQ(failure_line(255, "", "L"), "rostrim failed: status 255; see L");
}

TEST(Exchange, TheRunsUtf8IsShownInCodePage437) {
    // The progress bar's blocks and a user's accented name, as the console
    // writes them in UTF-8; a byte that is no UTF-8 stays as it came.
    EXPECT_EQ(dos_answer(0, "\xe2\x96\x88\xe2\x96\x91 Ren\xc3\xa9\n", true),
              "0\r\n\xdb\xb0 Ren\x82\r\n");
    EXPECT_EQ(dos_answer(0, "\x82\xdb\xe2\x96\n", true), "0\r\n\x82\xdb\xe2\x96\r\n");
    EXPECT_EQ(dos_answer(0, "\xe2\x82\xac \xe2\x98\xba", true), "0\r\n? ?");
    // Text already in code page 437 (Windows) is kept whole, even where it
    // reads as UTF-8.
    EXPECT_EQ(dos_answer(0, "\xdb\xb0\xc3\xa9", false), "0\r\n\xdb\xb0\xc3\xa9");
}
