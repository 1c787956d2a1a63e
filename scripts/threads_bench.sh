#!/usr/bin/env bash
# Whole-song export on 1, 2, 4, 8 threads and the default count, idle and then with one busy
# loop per processor in the background: median wall and CPU seconds (user + system) of RUNS
# renders each, the configurations taken in turn so that a change in the machine's other load
# falls on all of them alike. With a second build the two builds take turns at every
# configuration, so that both see the same machine. The busy loops are started and ended by
# their process ids.
#   scripts/threads_bench.sh [BUILD [OTHER_BUILD]]   (default build/); RUNS=N (default 5),
#   COUNTS="1 2 4 8"
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
builds=("$build")
if [ -n "${2:-}" ]; then builds+=("$(cd "$2" && pwd)"); fi
for b in "${builds[@]}"; do
  [ -x "$b/tools/render/copper-render" ] || { echo "threads_bench: no $b/tools/render/copper-render" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "${RUNS:-5}" "${COUNTS:-1 2 4 8}" "${builds[@]}" <<'PY'
import os, signal, statistics, subprocess, sys, time

work, runs, counts, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4:]
renders = [os.path.join(b, "tools", "render", "copper-render") for b in builds]
configs = [(c, ["--threads", c]) for c in counts] + [("default", [])]
cpus = os.cpu_count()
usable = len(os.sched_getaffinity(0))


def run(render, args):
    cmd = [render, "-q", "-o", os.path.join(work, "out.wav")] + args
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"threads_bench: {' '.join(cmd)} failed: {err}")
    return wall, usage.ru_utime + usage.ru_stime


def measure(label):
    times = {(b, name): [] for b in range(len(renders)) for name, _ in configs}
    load_before = os.getloadavg()
    for render in renders:
        run(render, [])  # warm the page cache and the processors' clocks
    for i in range(runs):
        for name, args in configs:
            # Which build goes first alternates, so that neither always follows the other.
            order = range(len(renders)) if i % 2 == 0 else reversed(range(len(renders)))
            for b in order:
                times[(b, name)].append(run(renders[b], args))
    load_after = os.getloadavg()
    print(f"{label}: load average {load_before[0]:.2f} before, {load_after[0]:.2f} after "
          f"({cpus} processors, {usable} usable by this process)")
    result = {}
    for b, build in enumerate(builds):
        if len(builds) > 1:
            print(f"  {build}")
        print(f"  {'threads':<8} {'wall s':>8} {'cpu s':>8} {'wall range':>15} {'cpu range':>15}")
        for name, _ in configs:
            walls = [w for w, _ in times[(b, name)]]
            cpus_ = [c for _, c in times[(b, name)]]
            wall, cpu = statistics.median(walls), statistics.median(cpus_)
            result[(b, name)] = (wall, cpu)
            print(f"  {name:<8} {wall:8.3f} {cpu:8.3f} {min(walls):7.3f}-{max(walls):<7.3f} "
                  f"{min(cpus_):7.3f}-{max(cpus_):<7.3f}")
    return result


idle = measure(f"idle, median of {runs}")
# One busy loop per processor, each its own process, ended by its id however this ends.
loads = []
try:
    for _ in range(cpus):
        loads.append(subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"]))
    time.sleep(1.0)
    busy = measure(f"with {len(loads)} busy loops in the background, median of {runs}")
finally:
    for p in loads:
        os.kill(p.pid, signal.SIGKILL)
    for p in loads:
        p.wait()

for b, build in enumerate(builds):
    if len(builds) > 1:
        print(build)
    one_cpu = idle[(b, "1")][1] if "1" in counts else float("nan")
    print(f"  default CPU seconds / one thread's, idle: {idle[(b, 'default')][1] / one_cpu:.2f}x")
    print(f"  default wall, busy / idle: {busy[(b, 'default')][0] / idle[(b, 'default')][0]:.2f}x")
PY
