# SPDX-License-Identifier: MIT
"""An archive checked on a Dask cluster: each file one task, on whichever
worker is free, each task the checker's records of its file.

    from distributed import Client
    from zqhevc.dask import check_archive

    with Client("scheduler:8786") as client:
        for path, records in zip(paths, check_archive(paths, client)):
            summary = records[-1]

The workers need the package importable and hevcparse (or $ZQHEVC_HEVCPARSE)
where the files are.
"""
from typing import Any, Dict, List, Optional, Sequence

from . import check_file


def _check_one(path: str, options: Sequence[str], tool: Optional[str]) -> List[Dict[str, Any]]:
    return check_file(path, *options, tool=tool)


def check_archive(paths: Sequence[str], client: Any, *options: str,
                  tool: Optional[str] = None) -> List[List[Dict[str, Any]]]:
    """The records of hevcparse --json for every path (a list per path, in
    the order of paths), each file checked as a task of the client's
    cluster. options are further hevcparse options for every file."""
    futures = client.map(_check_one, list(paths), options=list(options), tool=tool, pure=False)
    return client.gather(futures)
