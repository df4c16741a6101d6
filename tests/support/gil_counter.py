"""Whether a call gives up the interpreter lock: a thread counts while the body runs, with the
switch interval made so long that the count can move only while the body has released the lock.

    with GilCounter() as ticks:
        velmor.some_call(...)
    ticks.during   # > 0 only when the call released the lock for a while
"""
import sys
import threading
import time


class GilCounter:
    def __enter__(self):
        self.interval = sys.getswitchinterval()
        self.count, self.stop = 0, False
        self.thread = threading.Thread(target=self._run)
        self.thread.start()
        time.sleep(0.05)
        sys.setswitchinterval(30.0)
        # The counter sleeps between steps, so it always hands the lock back at once.
        time.sleep(0.01)
        self.start = self.count
        return self

    def _run(self):
        while not self.stop:
            self.count += 1
            time.sleep(0.001)

    def __exit__(self, *exc):
        self.during = self.count - self.start
        sys.setswitchinterval(self.interval)
        self.stop = True
        self.thread.join()
