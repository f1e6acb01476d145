"""An independent model of who is eligible and of the detail line each gets,
written from the documented rules rather than from the program's code: the
counted texts, the "Never." substitution, the date pieces read like atoi,
20YY below 70, carried-over months and days, and summer time on the United
States' dates (taken here from the tz database's New York zone, which the
program does not read)."""

import datetime
import struct
from zoneinfo import ZoneInfo

RECORD = 2089
NEW_YORK = ZoneInfo("America/New_York")
EPOCH = datetime.datetime(1970, 1, 1)


def converted(rec, at):
    """A counted text of the record as every reader sees it: colour codes
    dropped, never past the record, ended by a stored 0 byte."""
    length = min(rec[at], RECORD - at - 1)
    chars = rec[at + 1:at + 1 + length]
    out = bytearray()
    i = 0
    while i < len(chars):
        if chars[i] in (0x03, 0x5E):
            i += 2
        else:
            out.append(chars[i])
            i += 1
    return bytes(out).split(b"\0", 1)[0]


def piece(text, at):
    """Two characters from place at, read like atoi."""
    p = text[at:at + 2]
    while p[:1] in (b" ", b"\t", b"\n", b"\v", b"\f", b"\r"):
        p = p[1:]
    sign = 1
    if p[:1] in (b"+", b"-"):
        sign = -1 if p[:1] == b"-" else 1
        p = p[1:]
    value = 0
    while p[:1].isdigit():
        value = value * 10 + p[0] - 0x30
        p = p[1:]
    return sign * value


def parse_tz(tz):
    """(seconds east of Greenwich, keeps summer time); None for a TZ not of
    the short form, which the program reads as EST5EDT."""
    if tz is None:
        return None
    b = tz.encode("latin-1")
    letters = lambda s: len(s) == 3 and all(chr(c).isalpha() and c < 0x80 for c in s)
    if len(b) < 4 or not letters(b[:3]):
        return None
    rest = b[3:]
    sign = 1
    if rest[:1] in (b"+", b"-"):
        sign = -1 if rest[:1] == b"-" else 1
        rest = rest[1:]
    digits = b""
    while rest[:1].isdigit():
        digits += rest[:1]
        rest = rest[1:]
    if not 1 <= len(digits) <= 2 or not (rest == b"" or letters(rest)):
        return None
    return -sign * min(int(digits), 24) * 3600, rest != b""


def zone_of(tz):
    return parse_tz(tz) or (-5 * 3600, True)


def summer_at(moment, zone):
    """Summer time at a moment: the rules change the clocks at the same local
    hours everywhere, so a zone keeps it when New York, at the same local
    standard time, does."""
    offset, summer = zone
    if not summer:
        return False
    ny = datetime.datetime.fromtimestamp(moment + offset + 5 * 3600, NEW_YORK)
    return bool(ny.dst())


def summer_at_wall(wall, zone):
    """Summer time at a local time; an hour that comes twice is the first,
    one that never comes is standard time (fold 0 does both)."""
    offset, summer = zone
    return summer and bool(wall.replace(tzinfo=NEW_YORK, fold=0).dst())


def local_now(now, zone):
    offset, _ = zone
    return EPOCH + datetime.timedelta(seconds=now + offset + (3600 if summer_at(now, zone) else 0))


def inactive_days(date_text, now, zone):
    month, day, year = piece(date_text, 0), piece(date_text, 3), piece(date_text, 6)
    year = 2000 + year if year < 70 else 1900 + year
    year += (month - 1) // 12
    month = (month - 1) % 12 + 1
    date = datetime.date(year, month, 1) + datetime.timedelta(days=day - 1)
    at = local_now(now, zone)
    wall = datetime.datetime(date.year, date.month, date.day, at.hour, at.minute, at.second)
    offset, _ = zone
    last = int((wall - EPOCH).total_seconds()) - offset - (3600 if summer_at_wall(wall, zone) else 0)
    diff = now - last
    days = abs(diff) // 86400 * (1 if diff >= 0 else -1)  # truncated toward zero
    return max(-2**31, min(2**31 - 1, days))


# The rules by number: (days, calls) for rules 1 and 2, days for rule 3,
# None for a rule switched off.
DEFAULT_RULES = {1: (30, 1), 2: (90, 3), 3: 365}


def reason_of(days, calls, rules):
    """The first of rules 3, 2, 1 that holds, or None."""
    if rules[3] is not None and days > rules[3]:
        return 3
    for number in (2, 1):
        if rules[number] is not None and calls <= rules[number][1] and days >= rules[number][0]:
            return number
    return None


def detail_line(index, rec, now, zone, rules=DEFAULT_RULES):
    """The report's line for the record, in its bytes on disk, or None when
    the user is not eligible."""
    if index == 0 or rec[412] & 0x80 or rec[406] & 0x03:
        return None
    date = converted(rec, 200)
    if date == b"Never.":
        date = b"01/01/88"
    calls = struct.unpack_from("<h", rec, 2059)[0]
    days = inactive_days(date, now, zone)
    reason = reason_of(days, calls, rules)
    if reason is None:
        return None
    name = converted(rec, 0)[:20].ljust(20)
    real = converted(rec, 37)[:20].ljust(20)
    line = b"%d)  %4d  %s %s %9s %4d  %5d\n" % (reason, index, name, real, date, calls, days)
    return line.replace(b"\n", b"\r\n")
