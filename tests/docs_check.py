"""The documents' examples run and their links lead somewhere.

Usage: docs_check.py SOURCE_DIR PROGRAM_DIR VERSION [PYTHON_MODULE_DIR]

- Every ```console block of README.md, CHANGELOG.md and docs/*.md is run: each line starting
  with "$ " is a command for bash (the program's folder first on PATH, the source folder as
  the working folder), and the lines after it, up to the next command, are its standard output.
- Every ">>>" example is run as a doctest, with the Python module importable, where it is built.
- Every relative link names a file that exists, and a "#fragment" into a Markdown file names
  one of its headings.
- A package or wheel file named with a version carries the project's VERSION.
- Every table of speeds in docs/performance.md has the header row that a benchmark script in
  bench/ prints, so that the tables there are the scripts' own.
- No sentence of README.md or docs/*.md is over 40 words.
- The README's claims about speed and memory hold in docs/performance.md's latest run.
"""

import doctest
import os
import re
import subprocess
import sys

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)
HEADING = re.compile(r"^#{1,6} (.+?)[ \t]*$", re.M)
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
PACKAGE_VERSION = re.compile(r"letterruns[-_](\d+\.\d+\.\d+)[-_]")
SENTENCE_WORDS = 40
ITEM = re.compile(r"^\s*(?:[-*]|\d+\.)\s+")
SENTENCE_END = re.compile(r"(?:(?<=[.!?])|(?<=[.!?]\*\*)|(?<=[.!?][)`]))\s+(?=[A-Z0-9`*\[(\"'])")
# Google Benchmark prints one row a kernel and input of its own; the table gathers them.
GATHERED_TABLES = {"| kernel | text GB/s | letters only GB/s |"}


def documents(source):
    names = ["README.md", "CHANGELOG.md", "python/README.md"]
    names += sorted("docs/" + name for name in os.listdir(os.path.join(source, "docs"))
                    if name.endswith(".md"))
    return [name for name in names if os.path.exists(os.path.join(source, name))]


def without_code(text):
    return FENCE.sub("", text)


def anchor(heading):
    """The fragment GitHub gives a heading."""
    heading = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return heading.replace(" ", "-")


def check_links(source, names):
    failures = []
    anchors = {}
    for name in names:
        with open(os.path.join(source, name), encoding="utf-8") as file:
            text = without_code(file.read())
        anchors[name] = {anchor(h) for h in HEADING.findall(text)}
    for name in names:
        with open(os.path.join(source, name), encoding="utf-8") as file:
            text = without_code(file.read())
        for target in LINK.findall(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL: not checked here, no network
            path, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
            if not os.path.exists(os.path.join(source, resolved)):
                failures.append(f"{name}: link to a missing file: {target}")
            elif fragment and resolved.endswith(".md") and fragment not in anchors.get(resolved, ()):
                failures.append(f"{name}: link to a missing heading: {target}")
    return failures


def console_examples(text):
    """(command, expected standard output) for each command of each console block."""
    for language, body in FENCE.findall(text):
        if language.strip() != "console":
            continue
        command = None
        output = []
        for line in body.splitlines():
            if line.startswith("$ "):
                if command is not None:
                    yield command, "".join(output)
                command, output = line[2:], []
            elif command is not None:
                output.append(line + "\n")
        if command is not None:
            yield command, "".join(output)


def check_console(source, program_dir, names):
    failures = []
    count = 0
    environment = dict(os.environ, PATH=program_dir + os.pathsep + os.environ.get("PATH", ""),
                       LC_ALL="C")
    for name in names:
        with open(os.path.join(source, name), encoding="utf-8") as file:
            text = file.read()
        for command, expected in console_examples(text):
            count += 1
            run = subprocess.run(["bash", "-c", command], cwd=source, env=environment,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            got = run.stdout.decode("utf-8", "replace")
            if got != expected or run.returncode != 0:
                failures.append(f"{name}: $ {command}\n  status {run.returncode}\n"
                                f"  expected {expected!r}\n  got      {got!r}\n"
                                f"  standard error {run.stderr.decode('utf-8', 'replace')!r}")
    return failures, count


def check_doctests(source, module_dir, names):
    failures = []
    count = 0
    with_examples = []
    for name in names:
        with open(os.path.join(source, name), encoding="utf-8") as file:
            if ">>> " in file.read():
                with_examples.append(name)
    if not with_examples:
        return failures, count
    if not module_dir:
        print("Python examples not run: the module is not built here: " + ", ".join(with_examples))
        return failures, count
    sys.path.insert(0, module_dir)
    parser = doctest.DocTestParser()
    for name in with_examples:
        path = os.path.join(source, name)
        with open(path, encoding="utf-8") as file:
            # A fence ends an example's expected output, as a blank line does.
            text = re.sub(r"^```.*$", "", file.read(), flags=re.M)
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
        runner.run(parser.get_doctest(text, {}, name, path, 0))
        result = runner.summarize(verbose=False)
        count += result.attempted
        if result.failed:
            failures.append(f"{name}: {result.failed} of {result.attempted} Python examples failed")
    return failures, count


def check_performance_tables(source):
    failures = []
    path = os.path.join(source, "docs", "performance.md")
    if not os.path.exists(path):
        return failures
    printed = ""
    bench = os.path.join(source, "bench")
    for name in os.listdir(bench):
        if name.endswith((".sh", ".py", ".mjs", ".cpp")):
            with open(os.path.join(bench, name), encoding="utf-8") as file:
                # The shell script escapes the bars inside its double quotes.
                printed += file.read().replace("\\\\|", "\\|")
    with open(path, encoding="utf-8") as file:
        lines = without_code(file.read()).splitlines()
    for previous, line in zip([""] + lines, lines):
        # Tables of speeds; the page's table puts two runs of its script side by side.
        is_header = line.startswith("|") and not previous.startswith("|") and "B/s" in line
        if is_header and line not in GATHERED_TABLES and line not in printed:
            failures.append(f"docs/performance.md: no benchmark script prints the table {line}")
    return failures


def check_package_versions(source, names, version):
    failures = []
    for name in names:
        with open(os.path.join(source, name), encoding="utf-8") as file:
            for found in PACKAGE_VERSION.findall(file.read()):
                if found != version:
                    failures.append(f"{name}: a package of version {found}; the project's is "
                                    f"{version} (write VERSION where it must not go stale)")
    return failures


def prose_blocks(text):
    """Paragraphs and list items, each as one line, without code blocks, tables and headings."""
    block = []
    for line in without_code(text).splitlines() + [""]:
        item = ITEM.match(line)
        if not line.strip() or item or line.lstrip().startswith(("|", "#", "![")):
            if block:
                yield " ".join(block)
            block = [line[item.end():].strip()] if item else []
        else:
            block.append(line.strip())


def check_sentence_length(source, names):
    failures = []
    for name in names:
        if not (name == "README.md" or name.startswith("docs/")):
            continue
        with open(os.path.join(source, name), encoding="utf-8") as file:
            text = file.read()
        for block in prose_blocks(text):
            # Inline code counts as one word; a link as its words, not its address.
            block = re.sub(r"`[^`]*`", "Code", re.sub(r"\]\([^)]*\)", "]", block))
            for sentence in SENTENCE_END.split(block):
                words = [word for word in sentence.split() if re.search(r"\w", word)]
                if len(words) > SENTENCE_WORDS:
                    failures.append(f"{name}: a sentence of {len(words)} words (at most "
                                    f"{SENTENCE_WORDS}): {sentence[:80]}...")
    return failures


def table_columns(text, column):
    """Every number in the named column of every Markdown table of the text."""
    values = []
    header = None
    for line in without_code(text).splitlines():
        if not line.startswith("|"):
            header = None
            continue
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]
        if header is None:
            header = cells
        elif column in header and re.fullmatch(r"[\d.,]+", cells[header.index(column)]):
            values.append(float(cells[header.index(column)].replace(",", "")))
    return values


# Each claim of the README, and what docs/performance.md's latest run must show for it to hold.
README_CLAIMS = [
    ("at about the speed of `cat`",
     lambda text: [v for column in ("letterruns / cat", "all / cat")
                   for v in table_columns(text, column)],
     lambda values: values and all(0.75 <= v <= 1.5 for v in values),
     "every ratio to cat of the program, one thread or all CPUs, between 0.75 and 1.5"),
    ("in memory that does not grow with the input",
     lambda text: table_columns(text, "peak RSS all KiB"),
     lambda values: values and max(values) <= 1.1 * min(values),
     "the peak RSS of files from 64 MiB to 1 GiB within a tenth of each other"),
]


def check_readme_claims(source):
    failures = []
    with open(os.path.join(source, "README.md"), encoding="utf-8") as file:
        readme = " ".join(file.read().split())
    with open(os.path.join(source, "docs", "performance.md"), encoding="utf-8") as file:
        performance = file.read()
    for claim, values_of, holds, meaning in README_CLAIMS:
        if claim not in readme:
            failures.append(f"README.md no longer says {claim!r}: change its check here")
        elif not holds(values_of(performance)):
            failures.append(f"README.md says {claim!r}, but docs/performance.md does not show "
                            f"{meaning}")
    return failures


def main():
    source, program_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    version = sys.argv[3]
    module_dir = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] else ""
    names = documents(source)
    failures = check_links(source, names) + check_package_versions(source, names, version)
    console_failures, commands = check_console(source, program_dir, names)
    doctest_failures, examples = check_doctests(source, module_dir, names)
    failures += console_failures + doctest_failures + check_performance_tables(source)
    failures += check_sentence_length(source, names) + check_readme_claims(source)
    for failure in failures:
        print(failure)
    print(f"{len(names)} documents: {commands} commands, {examples} Python examples run")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
