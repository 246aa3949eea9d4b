"""The service's persistent state: one JSON document in the state folder, rewritten
atomically after every change, and the request record beside it.

Tokens are kept only as SHA-256 digests, so neither the state file nor the request record
ever holds a token the service issued."""

import hashlib
import json
import os
import threading
import time


def digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


class State:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        self.path = os.path.join(self.folder, "state.json")
        self.requests_path = os.path.join(self.folder, "requests.jsonl")
        self.lock = threading.RLock()
        self.data = {}
        if os.path.exists(self.path):
            with open(self.path, "r", encoding="utf-8") as f:
                self.data = json.load(f)
        # Each module keeps its own top-level section.
        for key in ("access", "refresh", "devices", "users", "objects", "uploads", "counters"):
            self.data.setdefault(key, {})

    def section(self, name):
        return self.data.setdefault(name, {})

    def count(self, name, by=1):
        counters = self.data["counters"]
        counters[name] = counters.get(name, 0) + by
        return counters[name]

    def save(self, durable=True):
        """Rewrites the state file atomically; `durable` also flushes it to disk first (the
        stored parts of object storage are recorded without, as a store would batch them)."""
        with self.lock:
            temporary = self.path + ".saving"
            with open(temporary, "w", encoding="utf-8") as f:
                json.dump(self.data, f, sort_keys=True, separators=(",", ":"))
                if durable:
                    f.flush()
                    os.fsync(f.fileno())
            os.replace(temporary, self.path)

    def record(self, entry):
        entry = dict(entry)
        entry["time"] = time.time()
        line = json.dumps(entry, sort_keys=True)
        with self.lock:
            with open(self.requests_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def recorded(self):
        with self.lock:
            if not os.path.exists(self.requests_path):
                return []
            with open(self.requests_path, "r", encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]

    def object_path(self, key):
        folder = os.path.join(self.folder, "objects")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        return os.path.join(folder, digest(key))
