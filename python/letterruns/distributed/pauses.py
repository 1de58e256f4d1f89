"""A pause at a named point of a run, for tests that stop a run there: with
LETTERRUNS_TEST_PAUSE=POINT:PATH, the run makes the file PATH at POINT and waits until the
test removes it (at most PAUSE_SECONDS). Without it, nothing happens."""

import os
import time

PAUSE_VARIABLE = "LETTERRUNS_TEST_PAUSE"
PAUSE_SECONDS = 60
_POLL_SECONDS = 0.005


def pause(point: str) -> None:
    setting = os.environ.get(PAUSE_VARIABLE, "")
    name, _, path = setting.partition(":")
    if name != point or not path:
        return
    with open(path, "wb"):
        pass
    deadline = time.monotonic() + PAUSE_SECONDS
    while os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(_POLL_SECONDS)
