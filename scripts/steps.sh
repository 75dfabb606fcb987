# The steps of the set-up scripts, sourced by them (not run alone).
#
#   say TEXT                              one line: what a step does, or why it does nothing
#   run_step NAME TEXT [--show REGEX] -- COMMAND [ARGS...]
#   heartbeat COMMAND [ARGS...]
#
# run_step says TEXT, then runs COMMAND (a program or a shell function, under
# `set -e`) with its output and errors kept whole in build/setup-logs/NAME.log
# and passed on as they come: every line, or with --show only the lines that
# match REGEX (an extended regular expression, as bash's =~ reads it), so that
# a build shows its [n/N] progress lines and not every command it runs. After
# each stretch of QUARVID_STEP_HEARTBEAT seconds (30) without a line shown it
# says that the step is still running, so no step is silent for a minute
# however long one of its commands takes. It ends with the step's time, or,
# when COMMAND fails, with which step failed, its last lines and the log's
# path, on stderr; it then returns COMMAND's status, which stops a script
# under `set -e`.
#
# heartbeat runs COMMAND the same way with its output passed on whole and
# nothing else said: no log, no line of its own, only the word that it is
# still running after each such silence. It is for the phases of a script
# that says its own lines (test.sh). Output without a line is passed on as
# it comes, so a test runner's row of dots grows as the tests pass.

step_log_dir=${QUARVID_STEP_LOG_DIR:-build/setup-logs}

# What to show of a module build that pip -v passes on: the build tool's
# [n/N] lines and scikit-build-core's own (***) show its progress, and
# errors and pip's last word are shown too. The rest stays in the log, the
# compiler's warnings included: in a Release build g++ 12 warns about the
# standard library's own inlined code (-Wrestrict), which says nothing to
# someone setting up.
build_progress='^ *(\[[0-9]+/[0-9]+\] |\*\*\* |FAILED: |ninja: |CMake Error|Successfully installed|ERROR)|: error: '

say() {
  printf '==> %s\n' "$*"
}

_step_duration() {
  local s=$1
  if (( s >= 60 )); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# Copies standard input into the log (fd 3) and shows it, line by line, as
# it arrives: partial input a timed-out read leaves is kept for the next one.
# Without a filter the part of a line that has come is shown at once (the
# rest follows it); with one, a line is shown once whole. Lengths count
# bytes, so a character split between two reads is never counted twice.
_step_show() {
  local show=$1 start=$2
  local quiet=${QUARVID_STEP_HEARTBEAT:-30}
  # shown: the bytes of `line` passed on; midline: the cursor stands after them
  local line="" part rc last=$SECONDS shown=0 midline=0 LC_ALL=C
  while :; do
    part=""
    rc=0
    IFS= read -r -t 1 part || rc=$?
    line+=$part
    if (( rc > 128 )); then  # no whole line within the second
      if [ -z "$show" ] && (( ${#line} > shown )); then
        printf '%s' "${line:shown}"
        shown=${#line}
        midline=1
        last=$SECONDS
      elif (( SECONDS - last >= quiet )); then
        (( midline == 0 )) || printf '\n'
        midline=0
        printf '    ... still running, %s so far\n' "$(_step_duration $((SECONDS - start)))"
        last=$SECONDS
      fi
      continue
    fi
    if (( rc != 0 )) && [ -z "$line" ]; then break; fi  # the end of the output
    printf '%s\n' "$line" >&3
    if [ -z "$show" ] || [[ $line =~ $show ]]; then
      printf '%s\n' "${line:shown}"
      last=$SECONDS
    fi
    line=""
    shown=0
    midline=0
    if (( rc != 0 )); then break; fi  # it ended with a line without a newline
  done
}

# Runs COMMAND under `set -e` in a subshell, its output and errors through
# _step_show (SHOW) into LOG, and sets _step_status to COMMAND's status. It
# returns 0 so that its callers need not call it where `set -e` is ignored,
# which would reach the subshell too and let a function run past a failure.
_step_pipe() {
  local show=$1 log=$2 start=$SECONDS errexit=0
  shift 2
  [[ $- == *e* ]] && errexit=1
  set +e
  ( set -e; export PYTHONUNBUFFERED=1; "$@" ) 2>&1 < /dev/null | _step_show "$show" "$start" 3>"$log"
  _step_status=${PIPESTATUS[0]}
  (( errexit )) && set -e
  return 0
}

run_step() {
  local name=$1 text=$2 show=""
  shift 2
  if [ "${1:-}" = "--show" ]; then show=$2; shift 2; fi
  if [ "${1:-}" = "--" ]; then shift; fi
  mkdir -p "$step_log_dir"
  local log="$step_log_dir/$name.log" start=$SECONDS status
  say "$text"
  _step_pipe "$show" "$log" "$@"
  status=$_step_status
  if (( status != 0 )); then
    {
      printf '==> FAILED (exit status %d): %s\n' "$status" "$text"
      printf '    its last lines:\n'
      tail -n 30 "$log" | sed 's/^/    | /'
      printf '    the full output of this step: %s\n' "$log"
    } >&2
    return "$status"
  fi
  printf '    done in %s\n' "$(_step_duration $((SECONDS - start)))"
}

heartbeat() {
  _step_pipe "" /dev/null "$@"
  return "$_step_status"
}
