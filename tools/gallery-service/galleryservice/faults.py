"""Fault switches: each one makes the service answer matching requests in a chosen wrong
way a chosen number of times.

A switch is a JSON object:
  "kind"   one of KINDS below
  "path"   a regular expression searched in the request path with its query (default: any
           path outside /_control)
  "method" only requests with this method (default: any)
  "count"  how many matching requests it applies to (default 1; -1 for every one)
  "after"  how many matching requests pass untouched before it applies (default 0)
  plus the kind's own values ("retry_after", "code", "delay", "bytes", "location").
"""

import json
import re
import threading

KINDS = {
    "429": "status 429 with a Retry-After header (value \"retry_after\", default \"1\")",
    "503": "status 503 with the service's error body",
    "401": "status 401 although the token is valid (a revoked or rotated token)",
    "insufficient-scope": "status 403 with the code INSUFFICIENT_SCOPE",
    "409": "status 409 with the code in \"code\" (default REVISION_CONFLICT)",
    "status": "the status in \"status\" with the code in \"code\"",
    "reply": "the status in \"status\" (default 200) with the raw text in \"body\" (default empty)",
    "redirect": "status 302 to \"location\" (default /_redirected)",
    "oversize": "a 200 answer of \"bytes\" bytes (default 4 MiB + 1)",
    "slow": "waits \"delay\" seconds (at most 30) before answering normally",
    "expired-signature": "an object-storage PUT is refused as if its signature had expired",
}


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.switches = []

    def add(self, switch):
        if not isinstance(switch, dict) or switch.get("kind") not in KINDS:
            raise ValueError("unknown fault switch: %r" % (switch,))
        switch = dict(switch)
        switch.setdefault("count", 1)
        re.compile(switch.get("path", ""))
        with self.lock:
            self.switches.append(switch)

    def add_text(self, text):
        value = json.loads(text)
        for switch in value if isinstance(value, list) else [value]:
            self.add(switch)

    def clear(self):
        with self.lock:
            self.switches = []

    def listed(self):
        with self.lock:
            return [dict(s) for s in self.switches]

    def take(self, method, target, kinds=None):
        """The first switch that applies to this request, used up by one; or None."""
        if target.startswith("/_control"):
            return None
        with self.lock:
            for switch in self.switches:
                if kinds is not None and switch["kind"] not in kinds:
                    continue
                if switch.get("method") and switch["method"] != method:
                    continue
                if not re.search(switch.get("path", ""), target):
                    continue
                if switch["count"] == 0:
                    continue
                if switch.get("after", 0) > 0:
                    switch["after"] -= 1
                    continue
                if switch["count"] > 0:
                    switch["count"] -= 1
                return dict(switch)
        return None
