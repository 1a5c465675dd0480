"""The system's Chromium the page tests drive, and the marks every such test carries."""

import os
import shutil

import pytest

BROWSER = os.environ.get("MORVEL_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")

IN_BROWSER = [pytest.mark.skipif(BROWSER is None, reason="no system Chromium (apt-get install chromium)"),
              # The sanitizers' preload would reach the browser too; the page's native work is the API's.
              pytest.mark.skipif(os.environ.get("MORVEL_SANITIZED") == "1", reason="the sanitizer preload"),
              pytest.mark.serial]
