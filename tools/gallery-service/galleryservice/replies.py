"""Requests as the call modules see them, and their replies."""

import json
import urllib.parse


class Request:
    def __init__(self, method, target, headers, body, stream=None):
        self.method = method
        # A streamed body (object-storage PUTs): read it from here, `body` stays empty.
        self.stream = stream
        self.target = target
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path
        self.query_text = parsed.query
        self.query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        self.headers = {k.lower(): v for k, v in headers.items()}
        self.body = body
        self.match = None
        self.token_label = None

    def json(self):
        if not self.body:
            return None
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None


class Reply:
    def __init__(self, status=200, body=None, headers=None, raw=None):
        self.status = status
        self.headers = dict(headers or {})
        if raw is not None:
            self.bytes = raw
        elif body is None:
            self.bytes = b""
        else:
            self.bytes = json.dumps(body, sort_keys=True).encode("utf-8")
            self.headers.setdefault("Content-Type", "application/json")


def error_reply(status, code, message, headers=None):
    return Reply(status, {"error": {"code": code, "message": message}}, headers)
