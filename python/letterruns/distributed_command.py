"""The command's earlier home: `main` and `local_cluster` are letterruns.distributed's."""

from .distributed.cluster import local_cluster
from .distributed.command import main

__all__ = ["local_cluster", "main"]

if __name__ == "__main__":
    import sys

    sys.exit(main())
