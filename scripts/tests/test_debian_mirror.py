"""The setup script's choice of Debian mirror, fed sample apt source files."""

import pathlib
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "debian_mirror.sh"

MACHINE_LIKE = """\
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
# http://snapshot.debian.org/archive/debian-security/20250520T000000Z
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""


def mirror(tmp_path, files):
    """Exit status and output of debian_mirror over `files` (name, text); a
    text of None names a file that does not exist."""
    paths = []
    for name, text in files:
        path = tmp_path / name
        if text is not None:
            path.write_text(text)
        paths.append(str(path))
    run = subprocess.run(
        ["bash", "-c", 'source "$0"; debian_mirror "$@"', str(SCRIPT), *paths],
        capture_output=True,
        text=True,
        check=False,
    )
    return run.returncode, run.stdout


CASES = [
    (
        "one line",
        [("sources.list", "deb http://mirror.example/debian bookworm main\n")],
        "http://mirror.example/debian",
    ),
    (
        "one line past comments, other suites, deb-src and options",
        [
            (
                "sources.list",
                "# deb http://commented.example/debian bookworm main\n"
                "deb http://updates.example/debian bookworm-updates main\n"
                "deb-src http://source.example/debian bookworm main\n"
                "deb [arch=amd64 signed-by=/k.gpg] http://options.example/debian bookworm main"
                " # a trailing note\n",
            )
        ],
        "http://options.example/debian",
    ),
    (
        "one line with spaced options",
        [("a.list", "deb [ arch=amd64 ] http://spaced.example/debian bookworm main contrib\n")],
        "http://spaced.example/debian",
    ),
    (
        "deb822 as this machine has it",
        [("debian.sources", MACHINE_LIKE)],
        "http://deb.debian.org/debian",
    ),
    (
        "deb822 past disabled, source-only and security stanzas",
        [
            (
                "debian.sources",
                "Types: deb\nURIs: http://security.example/debian-security\n"
                "Suites: bookworm-security\n"
                "\n"
                "Types: deb\nURIs: http://disabled.example/debian\nSuites: bookworm\nEnabled: No\n"
                "\n"
                "Types: deb-src\nURIs: http://source.example/debian\nSuites: bookworm\n"
                "\n"
                "types: deb-src deb\n"
                "uris:\n http://first.example/debian\n http://second.example/debian\n"
                "suites: bookworm-updates\n  bookworm\n",
            )
        ],
        "http://first.example/debian",
    ),
    (
        "first file without bookworm, second with it",
        [
            ("backports.list", "deb http://deb.example/debian bookworm-backports main\n"),
            ("corp.sources", "Types: deb\nURIs: https://corp.example/debian/\nSuites: bookworm\n"),
        ],
        "https://corp.example/debian/",
    ),
    (
        "a deb822 file is not read as one-line entries, nor the other way round",
        [
            ("odd.list", "Types: deb\nURIs: http://wrong.example/debian\nSuites: bookworm\n"),
            ("odd.sources", "deb http://wrong.example/debian bookworm main\n"),
            ("right.list", "deb http://right.example/debian bookworm main\n"),
        ],
        "http://right.example/debian",
    ),
    (
        "a missing file is skipped",
        [
            ("absent.list", None),
            ("present.list", "deb http://present.example/debian bookworm main\n"),
        ],
        "http://present.example/debian",
    ),
]


@pytest.mark.parametrize("files, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_mirror_of_the_bookworm_suite(tmp_path, files, expected):
    assert mirror(tmp_path, files) == (0, expected + "\n")


@pytest.mark.parametrize(
    "files",
    [
        [],
        [("sources.list", "deb http://deb.example/debian trixie main\n")],
        [
            (
                "debian.sources",
                "Types: deb\nURIs: http://deb.example/debian\nSuites: bookworm-updates\n",
            )
        ],
        [("sources.list", "#deb http://deb.example/debian bookworm main\n")],
    ],
    ids=["no files", "other release", "only bookworm-updates", "commented out"],
)
def test_no_bookworm_source_fails_and_prints_nothing(tmp_path, files):
    assert mirror(tmp_path, files) == (1, "")

