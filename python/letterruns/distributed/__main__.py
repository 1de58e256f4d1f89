"""`python3 -m letterruns.distributed`: the command, imported by its name, so that what is
sent to the workers refers to letterruns.distributed, not to __main__."""

import sys

from letterruns.distributed.command import main

sys.exit(main())
