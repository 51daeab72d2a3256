#!/usr/bin/env python3
"""The documentation names only what exists.

Reads README.md and docs/*.md under the repository root and fails, with one
line per finding, when

1. a repository path or a script named in code does not exist;
2. a relative link (outside code) names a missing file, or a heading that
   its Markdown file does not have;
3. an option that `update_agent -h` prints is missing from the options table
   of docs/agent.md, or that table lists an option `-h` does not print;
4. a library folder that CMakeLists.txt adds (add_subdirectory) has no row in
   the README's Layout table or no test program (tw_test) in
   tests/CMakeLists.txt: the steps of adding a component in
   docs/development.md, as far as a check can tell;
5. a usage line quoted in a document ("usage: PROGRAM ..." in double quotes
   or a code span) differs from the one PROGRAM prints, for the programs the
   check runs (--agent with -h, --service-host without arguments), or the
   glossary quotes none of a program's; a quote in a table row whose first
   cell is a number names the exit code the program gives with it;
6. a row of the glossary's table of the agent's answers ("Statuses of an
   agent's answer") names a constant (its first code span) that is not
   defined with the row's number, or that the agent's code (update_agent,
   shared/loam/service, shared/loam/netobjects) never uses; a row of its
   agent exit-code table that names a constant gives another exit code than
   the constant's low eight bits;
7. a count of fuzz harnesses in the text ("N fuzz harnesses", N in digits) is
   not the number of harnesses in fuzz/ (its .cpp files, one harness each).

What counts as code: inline code spans (`...`) and the lines of fenced blocks
(```). Each is split into words at blanks; quotes, brackets, parentheses,
commas and semicolons are stripped from both ends and one '.' or ':' from
the end; a word starting with '--' (a tool's long option: filters, patterns) is
skipped, and NAME=VALUE or -DNAME=VALUE stands for VALUE.

What counts as a path: a word that holds a '/' and does not start with '/'
(a machine path), '~', '-' or 'build/' (build output), and holds none of
< > * ? $ % { } | \\ : ( ) [ ] quotes , ; or '...' (placeholders, patterns,
URLs, markup). It is taken relative to the repository root; a trailing '/'
asks for a folder. A word without '/' that ends in .sh, .py, .cpp, .h, .md
or .cmake is a file name that some folder of the repository must hold.

What counts as an option: in docs/agent.md, the section whose heading holds
"-h prints" (down to the next heading of its level or above); the first code
span of each table row there that starts with '-'. The agent's side is the
bracketed options of the "usage:" line that `update_agent -h` prints.

Usage: check_docs.py [--root DIR] [--agent PROGRAM] [--service-host PROGRAM]
Without the programs, their options and usage lines are not compared.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

DEFAULT_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FILE_EXTENSIONS = (".sh", ".py", ".cpp", ".h", ".md", ".cmake")
PLACEHOLDER = re.compile(r"[<>*?$%{}|\\:()\[\]\"',;]|\.\.\.")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#+)\s")
OPTIONS_HEADING = "-h prints"
GLOSSARY = "docs/glossary.md"
ANSWERS_HEADING = "Statuses of an agent's answer"
AGENT_EXITS_HEADING = "Exit codes of update_agent"
# Where the agent's answers come from, and where constants are defined.
AGENT_CODE = ("update_agent", "shared/loam/service", "shared/loam/netobjects")
CODE_ROOTS = ("update_agent", "shared")
USAGE_QUOTE = re.compile(r'"(usage: [^"]+)"|`(usage: [^`]+)`')
HARNESS_COUNT = re.compile(r"\b(\d+) fuzz harness(?:es)?\b")
STRIP = "\"'()[],;"


def code_pieces(text):
    """(line number, code text) for every inline span and fenced line."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            yield number, line
            continue
        for match in INLINE_CODE.finditer(line):
            yield number, match.group(2)


def fenceless_lines(text):
    """(line number, line) outside fenced blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield number, line


def prose_lines(text):
    """(line number, line) outside fenced blocks, with code spans removed."""
    for number, line in fenceless_lines(text):
        yield number, INLINE_CODE.sub("", line)


def words(code):
    for word in code.split():
        if word.startswith("--"):
            continue
        if "=" in word:
            word = word.rsplit("=", 1)[1]
        word = word.strip(STRIP)
        if word.endswith((".", ":")) and not word.endswith("..."):
            word = word[:-1]
        if word:
            yield word


def is_path(word):
    if "/" not in word or word.startswith(("/", "~", "-", "build/")):
        return False
    return not PLACEHOLDER.search(word)


def is_file_name(word):
    return "/" not in word and word.endswith(FILE_EXTENSIONS) and not PLACEHOLDER.search(word)


def repository_names(root):
    names = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if d != ".git" and not d.startswith("build")]
        names.update(files)
    return names


def path_exists(root, word):
    path = os.path.join(root, word)
    return os.path.isdir(path) if word.endswith("/") else os.path.exists(path)


def check_file(root, relative, names, problems):
    with open(os.path.join(root, relative), encoding="utf-8") as f:
        text = f.read()
    for number, code in code_pieces(text):
        for word in words(code):
            if is_path(word) and not path_exists(root, word):
                problems.append(f"{relative}:{number}: no such path: {word}")
            elif is_file_name(word) and word not in names:
                problems.append(f"{relative}:{number}: no file of this name: {word}")
    folder = os.path.dirname(os.path.join(root, relative))
    for number, line in prose_lines(text):
        for match in LINK.finditer(line):
            target, _, anchor = match.group(1).partition("#")
            if "://" in target or target.startswith("mailto:"):
                continue
            path = os.path.join(folder, target) if target else os.path.join(root, relative)
            if not os.path.exists(path):
                problems.append(f"{relative}:{number}: link to a missing file: {target}")
            elif anchor and path.endswith(".md") and anchor not in anchors(path):
                problems.append(f"{relative}:{number}: no heading for the link: "
                                f"{match.group(1)}")
    return text


def anchors(path):
    """The anchors a Markdown viewer gives the file's headings."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = set()
    for _, line in fenceless_lines(text):
        if HEADING.match(line):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


def documented_options(text):
    """The options of the '-h prints' section, or None without one."""
    options = None
    level = 0
    for line in text.splitlines():
        heading = HEADING.match(line)
        if heading:
            if options is not None and len(heading.group(1)) <= level:
                break
            if OPTIONS_HEADING in line.replace("`", ""):
                options = set()
                level = len(heading.group(1))
            continue
        if options is None or not line.lstrip().startswith("|"):
            continue
        first = INLINE_CODE.search(line)
        if first and first.group(2).startswith("-"):
            options.add(first.group(2).split()[0])
    return options


def printed_options(agent):
    """The bracketed options of the usage line of `agent -h`."""
    with tempfile.TemporaryDirectory(prefix="check-docs-") as platform_root:
        env = dict(os.environ, ZU_PLATFORM_ROOT=platform_root)
        result = subprocess.run([agent, "-h"], capture_output=True, text=True, timeout=60,
                                env=env, check=False)
    for line in result.stdout.splitlines():
        if line.startswith("usage:"):
            return set(re.findall(r"\[(-[^\]\s]+)\]", line))
    raise RuntimeError(f"{agent} -h printed no usage line (exit {result.returncode})")


def program_usage(program, arguments):
    """(usage lines, exit code) of one run of the program in a scratch platform root."""
    with tempfile.TemporaryDirectory(prefix="check-docs-") as platform_root:
        env = dict(os.environ, ZU_PLATFORM_ROOT=platform_root)
        result = subprocess.run([program] + arguments, capture_output=True, text=True,
                                timeout=60, env=env, check=False)
    lines = [line.rstrip() for line in (result.stdout + "\n" + result.stderr).splitlines()
             if line.startswith("usage: ")]
    return lines, result.returncode


def table_rows(text, heading):
    """(line number, cells) of the table rows under the heading that holds the
    text (code marks ignored), down to the next heading; escaped bars stay in
    their cell, unescaped."""
    rows = []
    inside = False
    for number, line in fenceless_lines(text):
        if HEADING.match(line):
            inside = heading in line.replace("`", "")
            continue
        if not inside or not line.lstrip().startswith("|"):
            continue
        cells = [c.strip().replace("\\|", "|")
                 for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        rows.append((number, cells))
    return rows


def usage_problems(texts, programs):
    """Quoted usage lines against those the programs print.

    programs: {program path: arguments that make it print its usage}."""
    printed = {}
    for program, arguments in programs.items():
        if not os.access(program, os.X_OK):
            continue  # the options check or the caller reports it
        lines, code = program_usage(program, arguments)
        if not lines:
            raise RuntimeError(f"{program} {' '.join(arguments)} printed no usage line "
                               f"(exit {code})")
        for line in lines:
            printed[line.split()[1]] = (line, code)
    problems = []
    quoted = set()
    for relative, text in texts.items():
        for number, line in fenceless_lines(text):
            for match in USAGE_QUOTE.finditer(line):
                usage = (match.group(1) or match.group(2)).replace("\\|", "|")
                name = usage.split()[1] if len(usage.split()) > 1 else ""
                if name not in printed:
                    continue
                if relative == GLOSSARY:
                    quoted.add(name)
                line_printed, code = printed[name]
                if usage != line_printed:
                    problems.append(f"{relative}:{number}: the usage line \"{usage}\" is not "
                                    f"what {name} prints: \"{line_printed}\"")
                first = line.strip().strip("|").split("|")[0].strip()
                if line.lstrip().startswith("|") and first.isdigit() and int(first) != code:
                    problems.append(f"{relative}:{number}: {name} exits with {code}, "
                                    f"not {first}, when it prints its usage")
    for name in sorted(set(printed) - quoted):
        problems.append(f"{GLOSSARY}: quotes no usage line of {name}")
    return problems


def source_texts(root, folders):
    """(relative path, text) of the C++ sources under the folders."""
    for folder in folders:
        for current, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(current, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        yield os.path.relpath(path, root), f.read()


def status_problems(root, glossary):
    """The glossary's agent statuses and exit codes against the constants of the code."""
    defined = {}
    for _, text in source_texts(root, CODE_ROOTS):
        for name, value in re.findall(r"\b(\w+)\s*=\s*(\d+)\s*[;,]", text):
            defined.setdefault(name, set()).add(int(value))
    agent_code = "\n".join(
        "\n".join(line for line in text.splitlines() if not re.search(r"\w+\s*=\s*\d+\s*[;,]", line))
        for _, text in source_texts(root, AGENT_CODE))
    problems = []
    answers = table_rows(glossary, ANSWERS_HEADING)
    if not answers:
        problems.append(f"{GLOSSARY}: no table under a heading \"{ANSWERS_HEADING}\"")
    for number, cells in answers:
        if len(cells) < 2 or not cells[0].isdigit():
            continue
        name = INLINE_CODE.search(cells[1])
        if not name:
            continue
        name = name.group(2)
        status = int(cells[0])
        if status not in defined.get(name, set()):
            problems.append(f"{GLOSSARY}:{number}: {name} is not defined as {status}")
        elif not re.search(r"\b" + re.escape(name) + r"\b", agent_code):
            problems.append(f"{GLOSSARY}:{number}: {name} ({status}) is not used in the "
                            f"agent's code ({', '.join(AGENT_CODE)})")
    for number, cells in table_rows(glossary, AGENT_EXITS_HEADING):
        if len(cells) < 2 or not cells[0].isdigit():
            continue
        name = INLINE_CODE.search(cells[1])
        if not name or not re.fullmatch(r"\w+", name.group(2)):
            continue
        values = defined.get(name.group(2), set())
        if int(cells[0]) not in {v & 0xFF for v in values}:
            problems.append(f"{GLOSSARY}:{number}: exit code {cells[0]} is not the low eight "
                            f"bits of {name.group(2)} ({', '.join(map(str, sorted(values))) or 'not defined'})")
    return problems


def harness_count_problems(root, texts):
    """Counts of fuzz harnesses in the text against the harnesses in fuzz/."""
    folder = os.path.join(root, "fuzz")
    if not os.path.isdir(folder):
        return []
    count = sum(1 for name in os.listdir(folder) if name.endswith(".cpp"))
    problems = []
    for relative, text in texts.items():
        for number, line in prose_lines(text):
            for match in HARNESS_COUNT.finditer(line):
                if int(match.group(1)) != count:
                    problems.append(f"{relative}:{number}: \"{match.group(0)}\", but fuzz/ "
                                    f"holds {count}")
    return problems


def component_problems(root, readme):
    """Library folders the build adds without their Layout row or test program."""
    top = os.path.join(root, "CMakeLists.txt")
    if not os.path.isfile(top):
        return []
    with open(top, encoding="utf-8") as f:
        folders = re.findall(r"^add_subdirectory\((shared/[^)\s]+|update_agent)\)", f.read(), re.M)
    layout = set()
    in_layout = False
    for line in readme.splitlines():
        if HEADING.match(line):
            in_layout = line.lstrip("#").strip() == "Layout"
        elif in_layout and line.lstrip().startswith("|"):
            first = INLINE_CODE.search(line)
            if first:
                layout.add(first.group(2).rstrip("/"))
    tested = set()
    tests = os.path.join(root, "tests", "CMakeLists.txt")
    if os.path.isfile(tests):
        with open(tests, encoding="utf-8") as f:
            for folder in re.findall(r"^tw_test\(\s*\S+\s+DIR\s+(\S+)", f.read(), re.M):
                tested.add(folder.replace("${_t}/", "shared/")
                           .replace("${CMAKE_CURRENT_SOURCE_DIR}/", ""))
    problems = []
    for folder in folders:
        if folder not in layout:
            problems.append(f"README.md: the Layout table has no row for {folder} "
                            f"(CMakeLists.txt adds it)")
        if folder not in tested:
            problems.append(f"tests/CMakeLists.txt: no test program (tw_test) for {folder}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=DEFAULT_ROOT)
    parser.add_argument("--agent", help="the update_agent program whose -h is compared")
    parser.add_argument("--service-host", help="the zu_service_host program whose usage is compared")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    files = ["README.md"]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        files += sorted("docs/" + n for n in os.listdir(docs) if n.endswith(".md"))
    names = repository_names(root)
    problems = []
    texts = {}
    for relative in files:
        if not os.path.isfile(os.path.join(root, relative)):
            problems.append(f"{relative}: missing")
            continue
        texts[relative] = check_file(root, relative, names, problems)

    problems += component_problems(root, texts.get("README.md", ""))
    problems += harness_count_problems(root, texts)

    if args.agent:
        agent_doc = "docs/agent.md"
        documented = documented_options(texts.get(agent_doc, ""))
        if documented is None:
            problems.append(f"{agent_doc}: no section headed \"{OPTIONS_HEADING}\"")
        elif not os.access(args.agent, os.X_OK):
            # Often not built yet: the quick loop builds only the test program it names.
            problems.append(f"{args.agent}: no such program (build the update_agent target)")
        else:
            printed = printed_options(args.agent)
            for option in sorted(printed - documented):
                problems.append(f"{agent_doc}: option {option} printed by -h is not documented")
            for option in sorted(documented - printed):
                problems.append(f"{agent_doc}: option {option} is not printed by -h")

    if GLOSSARY in texts:
        problems += status_problems(root, texts[GLOSSARY])
        programs = {}
        if args.agent:
            programs[args.agent] = ["-h"]
        if args.service_host:
            if not os.access(args.service_host, os.X_OK):
                problems.append(f"{args.service_host}: no such program "
                                f"(build the zu_service_host target)")
            programs[args.service_host] = []
        problems += usage_problems(texts, programs)

    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
