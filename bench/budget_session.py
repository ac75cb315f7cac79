#!/usr/bin/env python3
"""One serve session under a small memory preference: a SIDE x SIDE document (12000 by default) of a
noise layer, a filled layer with a mask and a Drop Shadow, and a type layer, saved in the formats
given, in that order. Each save's reply is printed with the server's peak resident memory while it
ran (VmHWM, set back before each save) and its time, beside the line the preference draws: the
preference plus what the server held once the document was made (its pixels and the program).
Run it with the formats in two orders: each format is written or refused alike in both, and no
written save passes the line.

    bench/budget_session.py OSTREL_CLI MB png,jpg,psd,tif,exr,webp,psb,ora [SIDE]

The document takes about 730 MB at 12000 x 12000; the saves write as much again into WORK_DIR
(a folder under /tmp by default), which is removed at the end.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cli, budget, formats = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split(',')
    side = int(sys.argv[4]) if len(sys.argv) > 4 else 12000
    work = tempfile.mkdtemp(prefix='budget-session-', dir=os.environ.get('WORK_DIR'))
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + '/config', XDG_DATA_HOME=work + '/data')
    server = subprocess.Popen([cli, 'serve', '--automation-read-root', work, '--automation-write-root', work],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work, env=env, text=True)
    ids = iter(range(1, 1 << 30))

    def call(method, params):
        server.stdin.write(json.dumps({'id': next(ids), 'method': method, 'params': params}) + '\n')
        server.stdin.flush()
        return json.loads(server.stdout.readline())

    def status(key):
        with open(f'/proc/{server.pid}/status') as f:
            for line in f:
                if line.startswith(key + ':'):
                    return int(line.split()[1]) // 1024
        return 0

    made = [('filter.noise.addNoise', {'amount': 100}), ('layer.new.layer', {}), ('select.all', {}),
            ('edit.fillForeground', {}), ('select.deselect', {}), ('layer.layerMask.revealAll', {}),
            ('layer.layerStyle.dropShadow', {}), ('type.create', {'text': 'Budget', 'size': 200})]
    try:
        assert call('engine.execute', {'command': 'prefs.set',
                                       'params': {'path': 'performance.memoryUsageMb', 'value': budget}})['ok']
        assert call('doc.new', {'width': side, 'height': side})['ok']
        for command, params in made:
            reply = call('engine.execute', {'command': command, 'params': params})
            if not reply['ok']:
                sys.exit(f'{command}: {reply["error"]}')
        held = status('VmRSS')
        line = budget + held
        print(f'document made: {held} MB resident; line {line} MB ({budget} MB preference beside it)')
        for fmt in formats:
            with open(f'/proc/{server.pid}/clear_refs', 'w') as f:
                f.write('5')
            start = time.monotonic()
            reply = call('doc.save', {'path': f'big.{fmt}'})
            took = time.monotonic() - start
            peak = status('VmHWM')
            said = 'written' if reply['ok'] else 'refused: ' + reply['error']
            past = '  PAST THE LINE' if reply['ok'] and peak > line else ''
            print(f'{fmt:5} {took:6.1f} s  peak {peak:5} MB  {said}{past}')
            try:
                os.remove(os.path.join(work, f'big.{fmt}'))
            except OSError:
                pass
    finally:
        server.stdin.close()
        server.wait()
        subprocess.run(['rm', '-rf', work])


if __name__ == '__main__':
    main()
