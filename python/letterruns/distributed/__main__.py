"""`python3 -m letterruns.distributed`: the command, imported by its name, so that what is
sent to the workers refers to letterruns.distributed, not to __main__. Its answer to stop
signals is set first, before the command's imports: from then on a signal is an event the
command acts on, never a trace."""

import sys

from letterruns.distributed.stop_signals import StopSignals

signals = StopSignals()
signals.install()

from letterruns.distributed.command import main  # noqa: E402

sys.exit(main(signals=signals))
