"""An Xvfb inside a lab that picks a free display itself (-displayfd) and says when it is ready: a
display number of our choosing can meet the stale socket of an earlier, killed server."""

import subprocess


def start_xvfb(lab):
    """Starts the server in LAB's client node and returns its display name, e.g. ':3'."""
    server = lab.popen(['Xvfb', '-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = server.stdout.readline().strip()
    if not number:
        raise RuntimeError('Xvfb did not start')
    return ':' + number.decode()
