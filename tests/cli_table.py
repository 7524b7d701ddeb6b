#!/usr/bin/env python3
"""Run a table of command-line cases against one program.

A table is a Python file that defines CASES, a list of dicts:

    name    text shown when the case fails (required)
    args    argument list after argv[0]                 (default [])
    argv0   argv[0] as the program sees it              (default: --argv0)
    env     variables added to a clean environment      (default {})
    unset   variables removed from the environment      (default [])
    stdin   str or bytes fed to standard input          (default b"")
    stdin_file  relative path of a file (usually one of `files`) read as
            standard input instead of a pipe, so that the program
            reads it in blocks of the sizes it asks for  (default: none)
    files   {relative path: str or bytes} created in the case's
            working directory before the run; a value of None makes
            an unreadable directory entry instead        (default {})
    stdout, stderr   exact expected bytes or str        (default "")
    status  expected exit status                        (default 0)
    outputs {relative path: str or bytes} files the run must leave in the
            working directory with exactly these contents; a value of
            None means the run must leave no such file   (default {})

Arguments and environment values may name substitution variables given on
the command line with --var NAME=VALUE, written as ${NAME}; ${CASEDIR} is
the case's working directory.  Expected output is compared byte for byte.
"""
import argparse
import os
import runpy
import shutil
import subprocess
import sys
import tempfile


def as_bytes(value):
    return value.encode("latin-1") if isinstance(value, str) else value


def substitute(text, variables):
    for key, value in variables.items():
        text = text.replace("${" + key + "}", value)
    return text


def run_case(case, program, argv0, variables):
    workdir = tempfile.mkdtemp(prefix="cli_case_")
    try:
        local_vars = dict(variables, CASEDIR=workdir)
        for rel, content in case.get("files", {}).items():
            path = os.path.join(workdir, substitute(rel, local_vars))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is None:
                os.mkdir(path)  # a directory where a file is expected
            else:
                with open(path, "wb") as handle:
                    handle.write(as_bytes(content))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        for key, value in case.get("env", {}).items():
            env[key] = substitute(value, local_vars)
        for key in case.get("unset", []):
            env.pop(key, None)
        args = [case.get("argv0", argv0)]
        args += [substitute(a, local_vars) for a in case.get("args", [])]
        if "stdin_file" in case:
            path = os.path.join(workdir,
                                substitute(case["stdin_file"], local_vars))
            with open(path, "rb") as stdin:
                proc = subprocess.run(args, executable=program, cwd=workdir,
                                      env=env, stdin=stdin,
                                      capture_output=True, timeout=120)
        else:
            proc = subprocess.run(args, executable=program, cwd=workdir,
                                  env=env,
                                  input=as_bytes(case.get("stdin", b"")),
                                  capture_output=True, timeout=120)
        problems = []
        for stream, got in (("stdout", proc.stdout), ("stderr", proc.stderr)):
            want = as_bytes(substitute(case.get(stream, ""), local_vars)
                            if isinstance(case.get(stream, ""), str)
                            else case.get(stream))
            if got != want:
                problems.append("%s differs\n  want: %r\n  got:  %r"
                                % (stream, want, got))
        if proc.returncode != case.get("status", 0):
            problems.append("status: want %d, got %d"
                            % (case.get("status", 0), proc.returncode))
        for rel, want in case.get("outputs", {}).items():
            path = os.path.join(workdir, substitute(rel, local_vars))
            if want is None:
                if os.path.lexists(path):
                    problems.append("%s: should not exist" % rel)
                continue
            try:
                with open(path, "rb") as handle:
                    got = handle.read()
            except OSError as error:
                problems.append("%s: %s" % (rel, error.strerror))
                continue
            if got != as_bytes(want):
                problems.append("%s differs\n  want: %r\n  got:  %r"
                                % (rel, as_bytes(want), got))
        return problems
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


CASE_KEYS = {"name", "args", "argv0", "env", "unset", "files", "stdin",
             "stdin_file", "stdout", "stderr", "status", "outputs"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--argv0")
    parser.add_argument("--var", action="append", default=[])
    opts = parser.parse_args()
    variables = dict(v.split("=", 1) for v in opts.var)
    argv0 = opts.argv0 or os.path.basename(opts.program)
    cases = runpy.run_path(opts.table)["CASES"]
    if not cases:
        print("table has no cases")
        return 1
    # A misspelt key would leave its check out and the case still pass.
    for case in cases:
        unknown = sorted(set(case) - CASE_KEYS)
        if unknown:
            print("case %r: unknown keys %s" % (case.get("name"), unknown))
            return 1
        if "stdin" in case and "stdin_file" in case:
            print("case %r: stdin and stdin_file" % case.get("name"))
            return 1
    return run_cases(
        cases, lambda case: run_case(case, opts.program, argv0, variables))


def run_cases(cases, problems_of):
    """Runs every case, prints each failure with its problems and a closing
    count; 1 when any case failed, else 0.  problems_of(case) gives the
    list of what is wrong with it (empty when it passed)."""
    failed = 0
    for case in cases:
        problems = problems_of(case)
        if problems:
            failed += 1
            print("FAIL %s\n  %s" % (case["name"], "\n  ".join(problems)))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
