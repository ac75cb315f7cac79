#!/usr/bin/python3
# Saves under pressure at the sizes where their faults showed, whole processes (numpy and Pillow; a
# scratch folder with about 3 GB free; 5-15 minutes):
#   runs5    a 3000² picture of random colours in runs of 5 saved as lossless AVIF by `run` under
#            preferences of 400, 425, 450 and 480 MB: each exits 1 with a refusal or 0 with the file,
#            never by a signal, and leaves no temporary; the same save waited for in serve under 425
#            is answered and the session still lists its document.
#   crowd    serve under 256 MB, 100 save jobs of a 1000² noise document with an Invert between each,
#            as AVIF and as WebP: no job is left running or queued, each is written or refused with
#            "nothing was written", none fails inside a coder, and the server with its coders stays
#            within the preference and 64 MB (PSS, sampled every 0.1 s).
#   gif      a 3000² noise save to GIF cancelled 0.3 s in: answered within a second, only the old
#            3-byte file left; SIGINT during `convert` of it: ended by the signal, no file.
#   webp6000 three lossless WebP jobs of a 6000² noise document under 1,800 MB: each written or
#            refused within 60 s; in a second session, a cancel of each answered and its temporary
#            gone within 5 s.
# Usage: bench/coder_hostile.py OSTREL_CLI [SCRATCH_DIR] [runs5|crowd|gif|webp6000 ...]   (RUNS=5: the crowd's runs)
import collections, json, os, signal, subprocess, sys, time
import numpy as np
from PIL import Image

cli = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else '/tmp/ostrel-coder-hostile')
groups = sys.argv[3:] or ['runs5', 'crowd', 'gif', 'webp6000']
os.makedirs(work, exist_ok=True)
os.chdir(work)
failures = []


def check(ok, what):
    print(('  ok   ' if ok else '  FAIL ') + what, flush=True)
    if not ok: failures.append(what)


def temporaries(folder='.'):
    return [f for f in os.listdir(folder) if f.endswith('.tmp')]


class Serve:
    def __init__(self):
        self.p = subprocess.Popen([cli, 'serve', '--automation-read-root', '.', '--automation-write-root', '.'],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.n = 0

    def call(self, method, params=None):
        self.n += 1
        request = {"id": self.n, "method": method}
        if params is not None: request["params"] = params
        self.p.stdin.write((json.dumps(request) + '\n').encode())
        self.p.stdin.flush()
        while True:
            reply = json.loads(self.p.stdout.readline())
            if reply.get('id') == self.n: return reply

    def prefer(self, mb):
        self.call('engine.execute', {"command": "prefs.set", "params": {"path": "performance.memoryUsageMb", "value": mb}})

    def pss_kb(self):
        total = 0
        for pid in [self.p.pid] + [int(x) for x in subprocess.run(['pgrep', '-P', str(self.p.pid)], capture_output=True,
                                                                 text=True).stdout.split()]:
            try:
                total += sum(int(l.split()[1]) for l in open(f'/proc/{pid}/smaps_rollup') if l.startswith('Pss:'))
            except OSError:
                pass
        return total

    def close(self):
        self.p.stdin.close()
        return self.p.wait(600)


def noise(name, side, seed=1):
    if not os.path.exists(name):
        Image.fromarray(np.random.default_rng(seed).integers(0, 256, (side, side, 3), dtype=np.uint8)).save(
            name, compress_level=1)


if 'runs5' in groups:
    print('runs5')
    base = np.random.default_rng(16).integers(0, 256, (3000, 600, 3), dtype=np.uint8)
    Image.fromarray(np.ascontiguousarray(np.repeat(base, 5, axis=1)[:, :3000])).save('runs5.png', compress_level=1)
    for mb in (400, 425, 450, 480):
        if os.path.exists('runs5.avif'): os.remove('runs5.avif')
        p = subprocess.run([cli, 'run', 'runs5.png', '--cmd', 'prefs.set', '--params',
                            json.dumps({"path": "performance.memoryUsageMb", "value": mb}), '--out', 'runs5.avif'],
                           capture_output=True, text=True, timeout=600)
        said = p.stderr.strip().splitlines()[-1:] if p.returncode else []
        check(p.returncode == 0 and os.path.exists('runs5.avif') or
              p.returncode == 1 and said and 'nothing was written' in said[0] and 'MB' in said[0],
              f'{mb} MB: exit {p.returncode} {said}')
        check(not temporaries(), f'{mb} MB: no temporary')
    s = Serve()
    s.prefer(425)
    s.call('doc.open', {"path": "runs5.png"})
    reply = s.call('doc.save', {"path": "served.avif"})
    check('ok' in reply, f'serve under 425 MB answers: {str(reply)[:160]}')
    check(len(s.call('session.list')['result']['documents']) == 1, 'the session still lists the document')
    check(s.close() == 0 and not temporaries(), 'serve ends well, no temporary')

if 'crowd' in groups:
    noise('n1000.png', 1000)
    for fmt in ('avif', 'webp'):
        for run in range(int(os.environ.get('RUNS', '5'))):
            print(f'crowd {fmt} {run + 1}')
            folder = f'many_{fmt}'
            subprocess.run(['rm', '-rf', folder])
            os.makedirs(folder)
            s = Serve()
            s.prefer(256)
            s.call('doc.open', {"path": "n1000.png"})
            jobs, refused, peak = {}, [], 0
            for i in range(100):
                reply = s.call('doc.save', {"path": f"{folder}/s{i}.{fmt}", "wait": False})
                if reply.get('ok'):
                    jobs[reply['result']['job']] = None
                else:
                    refused.append(reply.get('error', ''))
                s.call('engine.execute', {"command": "image.adjustments.invert"})
                peak = max(peak, s.pss_kb())
            until = time.time() + 600
            while time.time() < until and any(v is None for v in jobs.values()):
                listing = s.call('jobs.list')['result']['jobs']
                for entry in listing:
                    if entry['id'] in jobs and entry['state'] not in ('running', 'queued'): jobs[entry['id']] = entry
                # An ended job the list no longer keeps (it keeps the last ones) ended unseen.
                shown = {entry['id'] for entry in listing}
                for job in jobs:
                    if jobs[job] is None and job not in shown: jobs[job] = {'state': 'ended unseen'}
                peak = max(peak, s.pss_kb())
                time.sleep(0.1)
            states = collections.Counter(v['state'] if v else 'still running' for v in jobs.values())
            errors = [v['error'] for v in jobs.values() if v and v['state'] == 'failed'] + refused
            inside = [e for e in errors if 'nothing was written' not in e]
            print('   ', dict(states), f'{len(refused)} refused when asked; peak PSS {peak // 1024} MB')
            check(states.get('still running', 0) == 0, 'no job left running')
            check(not inside, f'every failure a refusal with "nothing was written" {inside[:2]}')
            check(peak <= (256 + 64) * 1024, f'within the preference and 64 MB: {peak // 1024} MB')
            check(s.close() == 0, 'serve ends well')
            check(not temporaries(folder), 'no temporary')

if 'gif' in groups:
    print('gif')
    noise('n3000.png', 3000)
    open('t.gif', 'wb').write(b'OLD')
    s = Serve()
    s.call('doc.open', {"path": "n3000.png"})
    s.call('doc.save', {"path": "t.gif", "wait": False})
    time.sleep(0.3)
    t0 = time.time()
    reply = s.call('jobs.cancel', {})
    took = time.time() - t0
    check(reply.get('result') == {"cancelled": 1} and took < 1, f'cancel answered in {took:.2f} s: {reply}')
    s.close()
    time.sleep(1)
    check(sorted(f for f in os.listdir('.') if 't.gif' in f) == ['t.gif'] and open('t.gif', 'rb').read() == b'OLD',
          'only the old 3-byte t.gif')
    p = subprocess.Popen([cli, 'convert', 'n3000.png', 'c.gif'], stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    p.send_signal(signal.SIGINT)
    code = p.wait(60)
    check(code == -signal.SIGINT, f'SIGINT during convert ends it by the signal (exit 130 in a shell): {code}')
    check(not os.path.exists('c.gif') and not temporaries(), 'no file, no temporary')

if 'webp6000' in groups:
    print('webp6000')
    noise('n6000.png', 6000, seed=6)
    for cancel in (False, True):
        s = Serve()
        s.prefer(1800)
        s.call('doc.open', {"path": "n6000.png"})
        started = time.time()
        ids = [s.call('doc.save', {"path": f"w{k}.webp", "wait": False}).get('result', {}).get('job') for k in range(3)]
        if not cancel:
            ended = {}
            while time.time() - started < 90 and len(ended) < 3:
                for entry in s.call('jobs.list')['result']['jobs']:
                    if entry['id'] in ids and entry['state'] not in ('running', 'queued') and entry['id'] not in ended:
                        ended[entry['id']] = (entry['state'], time.time() - started, (entry.get('error') or '')[:80])
                time.sleep(0.2)
            print('   ', ended)
            check(len(ended) == 3 and all(v[1] < 60 and (v[0] == 'done' or 'nothing was written' in v[2])
                                          for v in ended.values()), 'each written or refused within 60 s')
        else:
            time.sleep(2)
            for k, job in enumerate(ids):
                t0 = time.time()
                reply = s.call('jobs.cancel', {"job": job})
                gone = not [f for f in temporaries() if f.startswith(f'.w{k}.webp')]
                took = time.time() - t0
                check(took < 5 and gone, f'cancel of job {job} answered in {took:.2f} s, temporary gone: {gone}')
        check(s.close() == 0 and not temporaries(), 'serve ends well, no temporary')

print('all well' if not failures else f'{len(failures)} failed')
sys.exit(1 if failures else 0)
