"""`python3 -m letterruns.distributed`, and the `letterruns-distributed` script that pip
installs (run()): the command, imported by its name, so that what is sent to the workers refers
to letterruns.distributed, not to __main__. Its answer to stop signals is set first, before the
command's imports: from then on a signal is an event the command acts on, never a trace."""

import sys
from typing import NoReturn

from letterruns.distributed.stop_signals import StopSignals


def run() -> NoReturn:
    signals = StopSignals()
    signals.install()
    from letterruns.distributed.command import main

    sys.exit(main(signals=signals))


if __name__ == "__main__":
    run()
