"""scripts/check-links: the tree's own pages pass, and a scratch copy of the
tree with one fault planted in a page, or one file moved from under a page,
fails with the page, the line and the name."""

import os
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CHECK = os.path.join(TOP, "scripts", "check-links")


def check(tree):
    r = subprocess.run(["/usr/bin/python3", CHECK, tree], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


class PageLinks(unittest.TestCase):

    def test_the_pages_of_this_tree(self):
        self.assertEqual(check(TOP), (0, ""))

    def test_a_planted_fault_is_named(self):
        # (page, text replaced, its replacement or a file to remove, what is said)
        cases = [
            ("README.md", "(doc/guide/rules.md)", "(doc/guide/rule.md)",
             "README.md:{}: link to doc/guide/rule.md: no such file"),
            ("doc/dev/swap.md", "messages.md#what-a-failed-or-stopped-run-leaves",
             "messages.md#what-a-failed-run-leaves",
             "doc/dev/swap.md:{}: link to ../guide/messages.md#what-a-failed-run-leaves: no such section"),
            ("doc/guide/nightly-event.md", "`contrib/logrotate/rostrim`", "`contrib/logrotate/rostrim.conf`",
             "doc/guide/nightly-event.md:{}: `contrib/logrotate/rostrim.conf`: no such file in the tree"),
            ("doc/guide/nightly-event.md", "`examples/rostrim.logrotate`", "`examples/logrotate`",
             "doc/guide/nightly-event.md:{}: `examples/logrotate`: not among the package's examples"),
            ("README.md", "`/usr/share/doc/rostrim/doc/guide/`", "`/usr/share/doc/rostrim/guide/`",
             "README.md:{}: `/usr/share/doc/rostrim/guide/`: not in the package"),
            ("doc/dev/testing.md", "`scripts/deps test`", "`scripts/dep test`",
             "doc/dev/testing.md:{}: `scripts/dep`: no such file in the tree"),
            ("doc/rostrim.1", ".I doc/guide/rules.md", ".I doc/rules.md",
             "doc/rostrim.1:{}: `doc/rules.md`: no such file in the tree"),
            # The page unchanged, the file it names moved away.
            ("doc/guide/nightly-event.md", "`tests/test_logrotate.py`", None,
             "doc/guide/nightly-event.md:{}: `tests/test_logrotate.py`: no such file in the tree"),
        ]
        for page, old, new, said in cases:
            with self.subTest(page=page, planted=new or "removed " + old), \
                    tempfile.TemporaryDirectory() as scratch:
                tree = os.path.join(scratch, "tree")
                shutil.copytree(TOP, tree, ignore=shutil.ignore_patterns(".git", "build*"))
                path = os.path.join(tree, page)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(old, text)
                line = text[:text.index(old)].count("\n") + 1
                if new is None:
                    os.remove(os.path.join(tree, old.strip("`")))
                else:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text.replace(old, new, 1))
                code, out = check(tree)
                self.assertEqual(code, 1, out)
                self.assertIn(said.format(line), out.splitlines())


if __name__ == "__main__":
    unittest.main()
