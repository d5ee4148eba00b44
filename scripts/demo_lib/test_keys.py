#!/usr/bin/env python3
"""Makes the test certificate authority or the test release key in a folder, once:

    test_keys.py ca DIR            # DIR/ca.pem and its key
    test_keys.py release-key DIR   # DIR/release.pem and DIR/release.pub
"""
import sys
from pathlib import Path

import harness

MAKERS = {"ca": harness.ensure_ca, "release-key": harness.ensure_release_key}


def main(argv: list[str]) -> int:
    if len(argv) != 3 or argv[1] not in MAKERS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    MAKERS[argv[1]](Path(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
