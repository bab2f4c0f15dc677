"""The --run-with option of the end-to-end scripts: `--run-with COMMAND`
first on their command line runs the program under test through COMMAND,
one word split as a shell would ("qemu-aarch64-static -L
/usr/aarch64-linux-gnu", "wine")."""
import os
import shlex


def splitrunwith(words, wine=False):
    """(runner, rest): the runner's words ([] without the option) and the
    words after it. With `wine`, a runner also gets Wine's settings: quiet,
    and a UTF-8 locale, since Wine decodes the command line in the host's
    locale and the tests' names reach it in UTF-8."""
    if len(words) < 2 or words[0] != "--run-with":
        return [], words
    if wine:
        os.environ.setdefault("WINEDEBUG", "-all")
        os.environ["LC_ALL"] = "C.UTF-8"
    return shlex.split(words[1]), words[2:]
