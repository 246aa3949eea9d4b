#!/usr/bin/env python3
"""A local stand-in for the Velmor Gallery service, for tests and for trying a delivery on
one machine. Python 3 standard library only; it listens on 127.0.0.1 and nowhere else.

    python3 tools/gallery-service/gallery_service.py --state /tmp/gallery-state --port 8765

The application reaches it with QUILLMAR_GALLERY_LOCAL_URL=http://127.0.0.1:8765 (and
QUILLMAR_GALLERY_STORAGE=local for object storage on the same origin).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from galleryservice.server import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
