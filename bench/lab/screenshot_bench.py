#!/usr/bin/python3
"""S1: the screenshot mode's cost, start to exit, in the test LAN with five sites published: the
median wall time and peak RSS of 5 runs (after one warm-up) on Linux under an Xvfb of the lab's
own and, given a Windows build, under Wine (a private prefix per run); and the time of one
launch-at-login query, which the preview pays on every paint. Numbers only; no verdict."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..')
sys.path[:0] = [os.path.join(ROOT, 'tests', 'lan'), os.path.join(ROOT, 'tests', 'support')]
from lanlab.lab import Lab, unavailable  # noqa: E402
from wine import windows_path  # noqa: E402

RUNS = int(os.environ.get('BENCH_SHOT_RUNS', '5'))


def timed(lab, cmd, env):
    """(wall seconds, peak RSS in MB, exit status) of one run, measured by GNU time."""
    with tempfile.NamedTemporaryFile('r') as report:
        p = lab.exec(['/usr/bin/time', '-o', report.name, '-f', '%e %M'] + cmd, env=env,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
        wall, kb = report.read().split()[-2:]
    return float(wall), int(kb) / 1024, p.returncode


def series(lab, cmd, env):
    timed(lab, cmd, env)  # warm-up: caches, and Wine's first prefix copy
    runs = [timed(lab, cmd, env) for _ in range(RUNS)]
    bad = [r for r in runs if r[2] != 0]
    walls = [r[0] for r in runs]
    rss = [r[1] for r in runs]
    return dict(median=statistics.median(walls), low=min(walls), high=max(walls),
                rss=max(rss), failed=len(bad))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--runner', required=True, help='Linux screenshot_runner')
    ap.add_argument('--query', required=True, help='Linux launch_at_login_bench')
    ap.add_argument('--win-runner', help='screenshot_runner.exe')
    ap.add_argument('--win-query', help='launch_at_login_bench.exe')
    ap.add_argument('--emulator', default=os.path.join(ROOT, 'cmake', 'wine-run.sh'))
    args = ap.parse_args()
    why = unavailable()
    if why:
        print(f'S1 skipped: {why}')
        return 77
    scratch = tempfile.mkdtemp(prefix='nl-shotbench-')
    with Lab.up() as lab:
        lab.publish(os.path.join(ROOT, 'tests', 'preview', 'lab', 'sites.json'))
        number = 100 + os.getpid() % 800
        lab.popen(['Xvfb', f':{number}', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        env = dict(os.environ, DISPLAY=f':{number}', XDG_CONFIG_HOME=scratch)
        print(f'S1: screenshot start to exit, 5 sites, median of {RUNS} (min-max), peak RSS of the largest process')
        linux = series(lab, [args.runner, os.path.join(scratch, 'shot.png')], env)
        query = lab.exec([args.query, '200'], env=env, capture_output=True, text=True).stdout.strip()
        print(f'  linux: {linux["median"]:.2f} s ({linux["low"]:.2f}-{linux["high"]:.2f}), '
              f'{linux["rss"]:.1f} MB, failed runs {linux["failed"]}; launch-at-login query: {query}')
        if args.win_runner:
            wenv = dict(os.environ, NL_WINE_GUI='1')
            win = series(lab, [args.emulator, args.win_runner, windows_path(scratch + '/w.png')],
                         wenv)
            # What Wine costs without any window or browsing: the same program refusing its arguments.
            start = series(lab, [args.emulator, args.win_runner], wenv)
            query = lab.exec([args.emulator, args.win_query, '50'], env=wenv, capture_output=True,
                             text=True).stdout.strip()
            print(f'  wine:  {win["median"]:.2f} s ({win["low"]:.2f}-{win["high"]:.2f}), {win["rss"]:.1f} MB, '
                  f'failed runs {win["failed"]}; Wine start and stop alone {start["median"]:.2f} s; '
                  f'launch-at-login query: {query}')
            try:
                each_ms = float(query.split(',')[1].split()[0])
                share = 122 * each_ms / 1000 / (win['median'] - start['median'])
                print(f'  wine:  ~122 paints x {each_ms:.1f} ms = {122 * each_ms / 1000:.2f} s, '
                      f'{share:.0%} of the run beyond Wine\'s own start and stop')
            except (IndexError, ValueError, ZeroDivisionError):
                pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
