"""The man page and the bash completion against the program itself: every command, subcommand,
long option and format word that tarvek's own help shows must be completed by tarvek.bash and
described by tarvek(1), both as installed. A command or option added to the program alone, or
one removed from it and left in them, fails here."""
import gzip
import re
import subprocess

import pytest
from conftest import PREFIX, TARVEK

SECTION = re.compile(r"^(\w+):$")
ENTRY = re.compile(r"^  (\S.*?)(?:\s{2,}(.*))?$")
LONG_OPTION = re.compile(r"--[a-z][a-z0-9-]*")


def help_sections(*words):
    """The entries of `tarvek help WORDS...` (`tarvek --help` without words) by section: {"Options": [(first column,
    description)], "Subcommands": [...]}."""
    arguments = ["help", *words] if words else ["--help"]
    result = subprocess.run([str(TARVEK), *arguments], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    sections, current = {}, None
    for line in result.stdout.splitlines():
        if SECTION.match(line):
            current = sections.setdefault(SECTION.match(line).group(1), [])
        elif not line.strip():
            current = None
        elif current is not None and ENTRY.match(line):
            first, description = ENTRY.match(line).groups()
            current.append((first, description or ""))
    return sections


def long_options(sections):
    return {option for first, _ in sections.get("Options", [])
            for option in LONG_OPTION.findall(first)}


def program_commands():
    """Every command path the program has, with its long options: {("reg", "get"): {...}}."""
    commands = {}
    for name, _ in help_sections().get("Subcommands", []):
        sections = help_sections(name)
        subcommands = [sub for sub, _ in sections.get("Subcommands", [])]
        for sub in subcommands:
            commands[(name, sub)] = long_options(help_sections(name, sub))
        if not subcommands:
            commands[(name,)] = long_options(sections)
    return commands


def program_format_words():
    """The words --as takes, as the program's help names them."""
    for first, description in help_sections("reg", "get")["Options"]:
        if first.startswith("--as "):
            return description.split()
    raise AssertionError("tarvek help reg get shows no --as")


@pytest.fixture(scope="module")
def program():
    commands = program_commands()
    assert ("reg", "get") in commands and ("list",) in commands, commands
    return commands


# bash-completion's helpers, as far as tarvek.bash uses them: the words of the line, the word
# under the cursor and the one before it.
COMPLETION_DRIVER = r"""
_init_completion() {
    words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}
}
_filedir() { :; }
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
_tarvek
printf '%s\n' "${COMPREPLY[@]}"
"""


def complete(*words):
    """What the installed completion offers for the command line `words`, the last being the
    word under the cursor."""
    script = PREFIX / "share" / "bash-completion" / "completions" / "tarvek"
    result = subprocess.run(["bash", "-c", COMPLETION_DRIVER, "complete", str(script), "tarvek",
                             *words], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return set(result.stdout.split())


def test_completion_offers_every_command_and_option_of_the_program(program):
    top = {path[0] for path in program}
    assert complete("") - {"--help", "--version"} == top
    assert complete("help", "") == top
    for path, options in program.items():
        if len(path) == 2:
            siblings = {p[1] for p in program if p[0] == path[0]}
            assert complete(path[0], "") == siblings, path[0]
        assert complete(*path, "--") == options | {"--help"}, " ".join(path)


def test_completion_offers_every_format_word():
    words = program_format_words()
    assert "u16" in words and "bits" in words, words
    for command in (("reg", "get"), ("reg", "set"), ("caps",)):
        assert complete(*command, "X", "1", "--as", "") == set(words), command


def man_source():
    page = PREFIX / "share" / "man" / "man1" / "tarvek.1.gz"
    return gzip.decompress(page.read_bytes()).decode()


def man_page():
    """The installed page as (heading, text) per entry: the line after each .TP or .TQ, and
    what follows it up to the next entry; the text before the first entry under ""."""
    entries, heading, lines, take_heading = [], "", [], False
    for line in man_source().splitlines():
        if line in (".TP", ".TQ"):
            entries.append((heading, "\n".join(lines)))
            heading, lines, take_heading = "", [], True
        elif take_heading:
            heading, take_heading = line, False
        else:
            lines.append(line)
    entries.append((heading, "\n".join(lines)))
    return entries


def roff_words(line):
    """The arguments of a .B/.BR/.RB line in order, quoted ones whole, with roff's \\- as -."""
    arguments = line.split(None, 1)[1] if " " in line else ""
    return [(quoted or bare).replace("\\-", "-")
            for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', arguments)]


def bold_words(line):
    """The bold arguments of a roff line: every one of .B, every other one of .BR and .RB."""
    if line.startswith(".B "):
        return roff_words(line)
    if line.startswith(".BR "):
        return roff_words(line)[0::2]
    if line.startswith(".RB "):
        return roff_words(line)[1::2]
    return []


def test_man_page_describes_every_command_and_option(program):
    entries = man_page()
    # What the OPTIONS section says holds for every command it names.
    source = man_source()
    options_section = source[source.index(".SH OPTIONS"):source.index(".SH EXIT STATUS")]
    whole = source.replace("\\-", "-")
    for path, options in program.items():
        name = " ".join(path)
        found = [heading + "\n" + text for heading, text in entries
                 if bold_words(heading)[:1] == [name]]
        assert found, f"tarvek(1) has no entry for {name}"
        described = (found[0] + options_section).replace("\\-", "-")
        for option in options - {"--help"}:  # told once for every command
            assert re.search(re.escape(option) + r"(?![a-z-])", described), \
                f"tarvek(1) does not describe {name} {option}"
    for option in long_options(help_sections()):
        assert option in whole, f"tarvek(1) does not name tarvek {option}"


def test_man_page_names_every_format_word():
    words = program_format_words()
    entry = next(heading + "\n" + text for heading, text in man_page()
                 if bold_words(heading)[:1] == ["reg get"])
    bold = {word for line in entry.splitlines() for word in bold_words(line)}
    assert set(words) <= bold, f"tarvek(1) reg get does not name {set(words) - bold}"
