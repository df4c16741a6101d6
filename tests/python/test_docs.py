"""The README and the reference pages under docs/ held to the code: every function of the module
and every command of the command line is named in the reference, and the shell and Python blocks
of the pages name only commands, options, files, settings and functions that exist."""
import re
import shlex
import shutil
from pathlib import Path

import pytest

import velmor

REPO = Path(__file__).resolve().parents[2]
PAGES = [REPO / "README.md", REPO / "bench" / "README.md", *sorted((REPO / "docs").glob("*.md"))]
CLI = REPO / "src" / "velmor" / "python" / "cli"

# Folders a fresh checkout has; a path under another one (build/, velmor_outputs/) is made by a run.
CHECKOUT_FOLDERS = ("scripts/", "tests/", "docs/", "bench/", "tools/", "src/", "assets/", "cmake/", ".ci/")
# Programs the pages may run that are not on every PATH (a shell builtin, a package's own command).
BUILTINS = {".", "source", "cd", "export", "time", "env", "for", "do", "done", "if", "then", "fi", "echo"}


def commands():
    """The command line's commands, as its dispatcher lists them."""
    text = (CLI / "dispatcher.cpp").read_text()
    block = re.search(r"kCommands\[\] = \{(.*?)\};", text, re.S).group(1)
    return re.findall(r'"([a-z-]+)"', block)


def options():
    """Each command's options with their aliases, as the option tables read them, and the ones every
    command takes."""
    text = (CLI / "command_options.cpp").read_text()
    found = {}
    for body in re.split(r"\nCliResult<", text)[1:]:
        name = re.search(r'walk_options<R>\(words, "([a-z-]+)"', body)
        if name:
            found[name.group(1)] = set(re.findall(r'"(--[a-z0-9-]+)"', body))
    listing = (CLI / "domain_listing.cpp").read_text()
    found["list-domains"] = set(re.findall(r'"(--[a-z0-9-]+)"', listing))
    every = {"--help"}
    requests = {"--request", "--request-json"}
    return {c: found.get(c, set()) | every | (requests if c in found and c != "list-domains" else set())
            for c in commands()}


def settings():
    """Every setting (environment variable) the code, the scripts and the tests read."""
    names = set()
    for folder in ("src", "scripts", "tests", "bench", "tools", ".ci"):
        for path in (REPO / folder).rglob("*"):
            if path.is_file() and path.suffix in ("", ".cpp", ".hpp", ".py", ".sh", ".cmake", ".txt") and \
                    path != Path(__file__).resolve():
                try:
                    names.update(re.findall(r"\b((?:VELMOR|KPZ)_[A-Z0-9_]+)\b", path.read_text(errors="replace")))
                except OSError:
                    pass
    names.update(re.findall(r"\b(VELMOR_[A-Z0-9_]+)\b", (REPO / "CMakeLists.txt").read_text()))
    names.update(re.findall(r"\b(VELMOR_[A-Z0-9_]+)\b", (REPO / "pyproject.toml").read_text()))
    return names


def blocks(page, languages):
    """(line number, text) of each fenced block of one of LANGUAGES on PAGE."""
    out, lang, start, lines = [], None, 0, []
    for number, line in enumerate(page.read_text().splitlines(), 1):
        fence = re.match(r"^\s*```(\w*)\s*$", line)
        if fence and lang is None:
            lang, start, lines = fence.group(1), number, []
        elif fence:
            if lang in languages:
                out.append((start, "\n".join(lines)))
            lang = None
        elif lang is not None:
            lines.append(line)
    return out


def shell_commands(text):
    """The simple commands of a shell block, a heredoc's body left out, continued lines joined."""
    text = re.sub(r"<<'?(\w+)'?\n.*?\n\1\n", "\n", text + "\n", flags=re.S)
    text = text.replace("\\\n", " ")
    for line in text.splitlines():
        line = line.split(" #", 1)[0].strip()
        if not line or line.startswith("#"):
            continue
        # Command substitutions run commands of their own, and are checked as such.
        for inner in re.findall(r"\$\(([^()]*)\)", line):
            yield from shell_commands(inner)
        line = re.sub(r"\$\([^()]*\)", "X", line)
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        try:
            tokens = list(lexer)
        except ValueError:
            tokens = line.split()
        parts, words = [], []
        for token in tokens + [";"]:
            if token in (";", "&&", "||", "|", "&"):
                parts.append(words)
                words = []
            else:
                words.append(token)
        for words in parts:
            # Redirections and their targets are no arguments.
            kept, skip = [], False
            for w in words:
                if skip:
                    skip = False
                elif re.fullmatch(r"\d*[<>]+&?\d*", w):
                    skip = not re.fullmatch(r"\d*[<>]+&\d+", w)
                else:
                    kept.append(w)
            words = kept
            while words and (re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", words[0]) or words[0] in ("time", "env")):
                words = words[1:]
            if words and words[0] == "taskset":
                words = words[3:]
            if words:
                yield words


def faults_of_command(words, known_options):
    faults = []
    program = words[0]
    if program == "velmor" or program.endswith("/velmor"):
        rest = words[1:]
        if rest and not rest[0].startswith("-"):
            command = rest[0]
            if command not in known_options:
                return [f"no command `velmor {command}`"]
            faults += [f"`velmor {command}` has no option {w.split('=')[0]}" for w in rest[1:]
                       if w.startswith("--") and w.split("=")[0] not in known_options[command]]
        else:
            faults += [f"`velmor` has no option {w}" for w in rest if w.startswith("--")
                       and w not in ("--help", "--version")]
    elif program in ("python3", "python", ".venv/bin/python3") and len(words) > 2 and words[1] == "-c":
        faults += [f"no module function velmor.{name}" for name in re.findall(r"velmor\.(\w+)\(", words[2])
                   if name not in velmor.__all__]
        return faults
    elif program not in BUILTINS and "/" not in program and shutil.which(program) is None:
        faults.append(f"no program `{program}` on PATH")
    for w in words:
        for path in re.findall(r"(?:^|=)((?:\./)?(?:%s)[\w./-]*)" % "|".join(map(re.escape, CHECKOUT_FOLDERS)), w):
            if not (REPO / path).exists() and "*" not in path:
                faults.append(f"no file {path}")
    if "/" in program and program.startswith((".", *CHECKOUT_FOLDERS)) and not (REPO / program).exists():
        faults.append(f"no file {program}")
    return faults


def test_every_function_and_command_is_in_the_reference():
    reference = (REPO / "docs" / "python.md").read_text()
    missing = [f for f in velmor.__all__ if not re.search(r"`%s\(" % re.escape(f), reference)]
    assert not missing, f"module functions docs/python.md does not describe: {missing}"
    cli = (REPO / "docs" / "cli.md").read_text()
    missing = [c for c in commands() if not re.search(r"^#+ .*`velmor %s`" % re.escape(c), cli, re.M)]
    assert not missing, f"commands docs/cli.md has no section for: {missing}"
    # Every option of every command is named on the command's page.
    unnamed = [f"{c} {o}" for c, opts in options().items() for o in sorted(opts) if f"`{o}" not in cli]
    assert not unnamed, f"options docs/cli.md does not name: {unnamed}"


def test_every_setting_the_code_reads_is_in_the_settings_page():
    page = (REPO / "docs" / "settings.md").read_text()
    code = "".join(p.read_text(errors="replace") for p in (REPO / "src").rglob("*.[ch]pp"))
    read = set(re.findall(r'"((?:VELMOR|KPZ)_[A-Z0-9_]+)"', code))
    missing = sorted(n for n in read if f"`{n}`" not in page)
    assert not missing, f"settings docs/settings.md does not name: {missing}"


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(REPO)))
def test_the_blocks_of_a_page_name_only_what_exists(page):
    known_options = options()
    known_settings = settings()
    faults = []
    for line, text in blocks(page, ("sh", "bash", "shell", "console")):
        for words in shell_commands(text):
            faults += [f"{page.name}:{line}: {f}" for f in faults_of_command(words, known_options)]
        faults += [f"{page.name}:{line}: no setting {n}" for n in re.findall(r"\b((?:VELMOR|KPZ)_[A-Z0-9_]+)", text)
                   if n not in known_settings]
    for line, text in blocks(page, ("python", "py")):
        faults += [f"{page.name}:{line}: no module function velmor.{n}" for n in re.findall(r"velmor\.(\w+)\(", text)
                   if n not in velmor.__all__]
    # Links to files of the checkout lead somewhere.
    for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", page.read_text()):
        if not (page.parent / target).exists():
            faults.append(f"{page.name}: a link to {target}, which is not there")
    assert not faults, "\n".join(faults)


def test_the_check_finds_what_does_not_exist(tmp_path):
    # The check itself, on a page that names a command, an option, a file and a function that do not exist.
    page = tmp_path / "page.md"
    page.write_text("```sh\nvelmor render-mapz --date 1\nvelmor render-maps --colour red\n"
                    "bash scripts/no_such_script\npython3 -c \"import velmor; velmor.no_such_function()\"\n"
                    "VELMOR_NO_SUCH_SETTING=1 bash scripts/test\n```\n")
    known_options = options()
    faults = [f for _, text in blocks(page, ("sh",)) for words in shell_commands(text)
              for f in faults_of_command(words, known_options)]
    assert faults == ["no command `velmor render-mapz`", "`velmor render-maps` has no option --colour",
                      "no file scripts/no_such_script", "no module function velmor.no_such_function"]
    assert "VELMOR_NO_SUCH_SETTING" not in settings()
