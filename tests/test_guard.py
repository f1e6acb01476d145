"""The guard against a clock that would delete everyone: a host whose clock
jumped ten years ahead makes every user old but the few who called since,
who carry the jumped date."""

import datetime
import os
import subprocess
import unittest

import bbsfixture as fx
from term import FAKETIME_LIB, YELLOW, ScratchTest, ScreenAssertions, run_plain, run_tty

SENTENCE = ("Over half of the active users would be deleted; check the clock (today is %s). "
            "Add ALL to go on.")
TEN_YEARS = 3653
HERE = os.path.dirname(os.path.abspath(__file__))


def date_text(day):
    return day.strftime("%m/%d/%y")


def jumped_env():
    return {"TZ": "UTC0", "LD_PRELOAD": FAKETIME_LIB, "FAKETIME": f"+{TEN_YEARS}d"}


class Guard(ScratchTest, ScreenAssertions):

    def board(self, old, recent, exempt=0, name="board"):
        """old users who called last week by the true clock, recent ones who
        called on the jumped clock's yesterday, and exempt ones (protected,
        locked out, deleted) as old as the first."""
        today = datetime.datetime.now(datetime.timezone.utc).date()
        last_week = date_text(today - datetime.timedelta(days=7))
        jumped = date_text(today + datetime.timedelta(days=TEN_YEARS - 1))
        users = [fx.user(name=f"OLD {i}", last_on=last_week, calls=40) for i in range(old)]
        users += [fx.user(name=f"NEW {i}", last_on=jumped, calls=40) for i in range(recent)]
        kinds = [dict(protected=True), dict(locked=True), dict(deleted=True)]
        users += [fx.user(name=f"KEPT {i}", last_on=last_week, **kinds[i % 3]) for i in range(exempt)]
        return fx.Bbs(f"{self.root}/{name}", users)

    def run_on(self, bbs, *params):
        return run_plain(list(params), bbs.main, env=jumped_env())

    def run_on_date(self, bbs):
        header = bbs.read("ROSTRIM.EST", bbs.main).split(b"\r\n")[1].decode()
        return header.split(" Run on: ", 1)[1]

    def test_estimate_warns_after_its_totals_and_goes_on(self):
        bbs = self.board(old=40, recent=3, exempt=6)
        r = run_tty(["ESTIMATE"], bbs.main, env=jumped_env(), cols=160)
        self.assertEqual(r.status, 0)
        lines = r.lines()
        totals = lines.index("   Total Users Processed     =   49")
        self.assertEqual(lines[totals - 1], "   Users Eligible for Delete =   40 (81.6%)")
        self.assertEqual(lines[totals + 1], "")
        self.assert_row(r, totals + 2, [(SENTENCE % self.run_on_date(bbs), YELLOW)])
        self.assertEqual(bbs.read("ROSTRIM.EST", bbs.main).count(b"\r\n3)  "), 40)
        # In the plain form, as cron mails it: on standard error, as every
        # warning is, with the totals whole on standard output.
        r = self.run_on(bbs, "ESTIMATE")
        self.assertEqual(r.status, 0)
        out = r.stdout.decode().split("\n")
        at = out.index("   Total Users Processed     =   49")
        self.assertEqual(out[at + 1:], [""])
        self.assertEqual(r.stderr.decode(), SENTENCE % self.run_on_date(bbs) + "\n")

    def test_where_the_guard_stays_quiet(self):
        # (old, recent, exempt, ALL, warned): more than half of the active
        # users, and at least 10 of them or nobody called in the last 30
        # days; exempt users do not weigh.
        cases = [
            (40, 3, 6, True, False),
            (10, 9, 0, False, True),
            (10, 10, 0, False, False),    # half exactly
            (11, 10, 0, False, True),
            # Under 10 to go: only where nobody at all called lately.
            (9, 0, 30, False, True),
            (9, 7, 0, False, False),
            (9, 0, 30, True, False),
            (12, 13, 60, False, False),
        ]
        for n, (old, recent, exempt, all_, warned) in enumerate(cases):
            with self.subTest(old=old, recent=recent, exempt=exempt, all=all_):
                bbs = self.board(old, recent, exempt, name=str(n))
                r = self.run_on(bbs, "ESTIMATE", *(["all"] if all_ else []))
                self.assertEqual(r.status, 0)
                self.assertEqual(bbs.read("ROSTRIM.EST", bbs.main).count(b"\r\n3)  "), old)
                text = r.stdout.decode()
                self.assertTrue(text.endswith(
                    f"   Total Users Processed     = {old + recent + exempt:4d}\n"), text)
                self.assertEqual(r.stderr.decode(),
                                 SENTENCE % self.run_on_date(bbs) + "\n" if warned else "")

    def test_process_is_refused_and_changes_nothing(self):
        bbs = self.board(old=40, recent=3, exempt=6)
        before = bbs.snapshot()
        r = self.run_on(bbs, "PROCESS", "BACKUP")
        self.assertEqual(r.status, 16)
        # The date as the log's Run on: line shows it.
        log = bbs.read("ROSTRIM.LOG", bbs.main)
        title = log.split(b"\r\n")[1].decode()
        today = title.split(" Run on: ", 1)[1]
        self.assertEqual(r.stderr.decode(), SENTENCE % today + "\n")
        self.assertEqual(fx.last_lines(log, 2),
                         [(SENTENCE % today).encode(), b"C:\\BBS\\DATA\\USER.LST not replaced; "
                          b"no user was deleted"])
        self.assertNotIn(b"3)  ", log, "no user listed as deleted")
        after = bbs.snapshot()
        after.pop(f"{bbs.main}/ROSTRIM.LOG")
        self.assertEqual(after, {k: v for k, v in before.items() if "ROSTRIM.LOG" not in k})
        # ALL: the run goes on.
        r = self.run_on(bbs, "PROCESS", "BACKUP", "ALL")
        self.assertEqual(r.status, 0)
        marked = [rec for rec in fx.records_of(bbs.read("USER.LST"))[1:] if rec[406] & 0x02]
        self.assertEqual(len(marked), 40 + 2)  # and the two deleted before



class SmallBoard(ScratchTest):
    """The project's own sample board: 7 active users of 10, the newest
    call today by the true clock."""

    FOUR_YEARS = 1461

    def sample(self, last_caller_yesterday=False):
        subprocess.run([os.path.join(HERE, "..", "scripts", "make-sample"), self.root], check=True,
                       capture_output=True)
        bbs = fx.Bbs(self.root, write_users=False)
        if last_caller_yesterday:  # on the clock four years ahead
            records = fx.records_of(bbs.read("USER.LST"))
            yesterday = datetime.datetime.now(datetime.timezone.utc).date() + \
                datetime.timedelta(days=self.FOUR_YEARS - 1)
            records[-1] = records[-1][:200] + fx.counted(date_text(yesterday), 9) + records[-1][209:]
            bbs.write_user_file(b"".join(records))
        return bbs

    def run_ahead(self, bbs, *params):
        env = {"TZ": "UTC0", "LD_PRELOAD": FAKETIME_LIB, "FAKETIME": f"+{self.FOUR_YEARS}d"}
        return run_plain(list(params), bbs.main, env=env)

    def marked(self, bbs):
        return [rec for rec in fx.records_of(bbs.read("USER.LST"))[1:] if rec[406] & 0x02]

    def test_a_clock_four_years_ahead_is_refused_however_small_the_board(self):
        bbs = self.sample()
        before = bbs.read("USER.LST")
        r = self.run_ahead(bbs, "PROCESS")
        self.assertEqual(r.status, 16, r.stdout + r.stderr)
        today = bbs.read("ROSTRIM.LOG", bbs.main).split(b"\r\n")[1].decode().split(" Run on: ")[1]
        self.assertEqual(r.stderr.decode(), SENTENCE % today + "\n")
        self.assertEqual(bbs.read("USER.LST"), before)
        r = self.run_ahead(bbs, "PROCESS", "ALL")
        self.assertEqual(r.status, 0, r.stdout + r.stderr)
        self.assertEqual(len(self.marked(bbs)), 7 + 1)  # and GONE, deleted before

    def test_a_board_called_yesterday_is_not_refused(self):
        bbs = self.sample(last_caller_yesterday=True)
        r = self.run_ahead(bbs, "PROCESS")
        self.assertEqual((r.status, r.stderr), (0, b""), r.stdout)
        self.assertEqual(len(self.marked(bbs)), 6 + 1)


if __name__ == "__main__":
    unittest.main()
