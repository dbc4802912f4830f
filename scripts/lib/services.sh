# shellcheck shell=bash disable=SC2034  # the svc_ variables are read by the scripts that source this
# Shared by scripts/demo, scripts/compare-runs and bench/lib.sh; sourced, not run.
# Starts devservices, Xvfb and a stand-in opener, keeps the pids of what was started,
# and ends those processes when the script exits or is stopped by SIGINT or SIGTERM
# (which then exits with 130 or 143). Background jobs of a script ignore SIGINT, so
# without this a stopped script would leave its services running.

# Processes to end on exit, by pid; commands to run after they have ended.
svc_pids=()
svc_exit_hooks=()
# Bounds in seconds: for a ready line or a display, and from SIGTERM to SIGKILL.
svc_wait_seconds=10
svc_stop_seconds=10
# The screen of the next svc_start_xvfb: width x height x depth.
svc_xvfb_screen=1280x1024x24

svc_track() { svc_pids+=("$@"); }

# svc_layout_centre PROGRAM ROW: the centre of a row of the launcher's screen (close, retry,
# openUrl, ...) in window pixels at the scale of $DISPLAY's desktop, as "x y", from
# PROGRAM --print-layout; returns 1 when it prints no such row. A build older than the option
# would start a run instead: it is given 10 s.
svc_layout_centre() {
  timeout 10 "$1" --print-layout 2>/dev/null | awk -v row="$2" '$1 == row { print $2, $3; found = 1 } END { exit !found }'
}

# svc_at_exit COMMAND: run COMMAND (with eval) on exit, after the processes have ended.
svc_at_exit() { svc_exit_hooks+=("$1"); }

# Whether a process this shell started still runs. Its job table, not kill -0: the pid of
# a process already reaped may belong to another program by now.
svc_running() { jobs -pr | grep -qx "$1"; }

# Ends the given processes of this shell: SIGTERM, then SIGKILL to those still running
# after $svc_stop_seconds; waits for them and drops them from the registry.
svc_stop() {
  local pid i live kept=()
  for pid in "$@"; do
    if svc_running "$pid"; then kill "$pid" 2>/dev/null || true; fi
  done
  for ((i = 0; i < svc_stop_seconds * 10; i++)); do
    live=0
    for pid in "$@"; do
      if svc_running "$pid"; then live=1; fi
    done
    [ "$live" = 0 ] && break
    sleep 0.1
  done
  for pid in "$@"; do
    if svc_running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  done
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
  done
  for pid in "${svc_pids[@]}"; do
    [[ " $* " == *" $pid "* ]] || kept+=("$pid")
  done
  svc_pids=("${kept[@]}")
  return 0
}

svc_cleanup() {
  local hook
  # A second signal must not cut the cleanup short.
  trap '' INT TERM
  set +e
  svc_stop "${svc_pids[@]}"
  for hook in "${svc_exit_hooks[@]}"; do eval "$hook"; done
}
trap svc_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# svc_start_devservices PROGRAM OUT ERR [OPTIONS...]: devservices in the background with
# its standard output to OUT and its standard error to ERR (which may be the same file),
# until it prints its ready line. Sets svc_pid and the ports it took: svc_version_port,
# svc_package_port, svc_report_port, svc_proxy_port (0 for a service that is down). An
# older devservices prints just "devservices ready"; then the ports given as numbers in
# OPTIONS are kept. Returns 1 when the line does not come within $svc_wait_seconds or
# devservices ends first; its standard error then tells why.
svc_start_devservices() {
  local program=$1 out=$2 err=$3 i line word words
  shift 3
  svc_version_port=0 svc_package_port=0 svc_report_port=0 svc_proxy_port=0
  local args=("$@")
  for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    [[ ${args[i + 1]} =~ ^[0-9]+$ ]] || continue
    case ${args[i]} in
      --version-port) svc_version_port=${args[i + 1]} ;;
      --package-port) svc_package_port=${args[i + 1]} ;;
      --report-port) svc_report_port=${args[i + 1]} ;;
      --proxy-port) svc_proxy_port=${args[i + 1]} ;;
    esac
  done

  # Made here: the job opens them only after it has been forked.
  : > "$out"
  : > "$err"
  if [ "$out" = "$err" ]; then
    "$program" "$@" > "$out" 2>&1 < /dev/null &
  else
    "$program" "$@" > "$out" 2> "$err" < /dev/null &
  fi
  svc_pid=$!
  svc_track "$svc_pid"

  for ((i = 0; i < svc_wait_seconds * 10; i++)); do
    # Whole lines only: read skips a last line that has no line feed yet.
    while IFS= read -r line; do
      [[ $line == "devservices ready" || $line == "devservices ready "* ]] || continue
      read -r -a words <<< "${line#devservices ready}"
      for word in "${words[@]}"; do
        case $word in
          version=*) svc_version_port=${word#*=} ;;
          package=*) svc_package_port=${word#*=} ;;
          report=*) svc_report_port=${word#*=} ;;
          proxy=*) svc_proxy_port=${word#*=} ;;
        esac
      done
      return 0
    done < "$out"
    svc_running "$svc_pid" || return 1
    sleep 0.1
  done
  return 1
}

# svc_start_xvfb DISPLAY_FILE LOG [OPTIONS...]: Xvfb of $svc_xvfb_screen, no TCP, with OPTIONS
# added, on a display it picks itself (-displayfd): it writes the number to DISPLAY_FILE
# once it accepts clients. Its output goes to LOG. Sets svc_pid and svc_display (":N");
# returns 1 when no number comes within $svc_wait_seconds or Xvfb ends first.
svc_start_xvfb() {
  local file=$1 log=$2 i line
  shift 2
  : > "$file"
  Xvfb -displayfd 3 -screen 0 "$svc_xvfb_screen" -nolisten tcp "$@" 3> "$file" > "$log" 2>&1 < /dev/null &
  svc_pid=$!
  svc_track "$svc_pid"
  for ((i = 0; i < svc_wait_seconds * 10; i++)); do
    if IFS= read -r line < "$file" && [[ $line =~ ^[0-9]+$ ]]; then
      svc_display=:$line
      return 0
    fi
    svc_running "$svc_pid" || return 1
    sleep 0.1
  done
  return 1
}

# svc_merge_xresources DISPLAY LINE...: merges the lines into the X server's resource
# database, as a desktop session does (e.g. "Xft.dpi: 192" for a desktop at 200 %). The
# server keeps them only while a client is connected, unless it runs with -noreset.
svc_merge_xresources() {
  local display=$1
  shift
  printf '%s\n' "$@" | xrdb -display "$display" -nocpp -merge -
}

# svc_write_opener FOLDER LOG [FORMAT]: FOLDER/xdg-open, a stand-in for the opener that
# appends one line per call to LOG and exits 0. FORMAT is what the line holds:
#   words   the arguments joined by spaces (the default)
#   quoted  each argument shell-quoted (printf %q) and followed by a space
#   time    the time of the call, seconds since the epoch with nanoseconds
svc_write_opener() {
  local folder=$1 log format=${3:-words}
  # LOG in single quotes, for sh as well as bash.
  log="'${2//\'/\'\\\'\'}'"
  mkdir -p "$folder"
  case $format in
    words) printf '#!/bin/sh\nprintf '\''%%s\\n'\'' "$*" >> %s\nexit 0\n' "$log" ;;
    quoted) printf '#!/usr/bin/env bash\nprintf '\''%%q '\'' "$@" >> %s\nprintf '\''\\n'\'' >> %s\nexit 0\n' "$log" "$log" ;;
    time) printf '#!/bin/sh\ndate +%%s.%%N >> %s\nexit 0\n' "$log" ;;
    *) echo "svc_write_opener: unknown format '$format'" >&2; return 1 ;;
  esac > "$folder/xdg-open"
  chmod +x "$folder/xdg-open"
}
