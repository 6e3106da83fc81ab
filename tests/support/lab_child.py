"""What the lab tests do with a program they started: wait for its exit, read its standard error
from the file it went to, and end it."""

import subprocess


class LabChild:
    """For a class that sets self.process (a Popen) and self.stderr_path."""

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        with open(self.stderr_path, 'rb') as f:
            return f.read().decode(errors='replace')

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
