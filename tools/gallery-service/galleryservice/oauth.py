"""The photographer's sign-in: the authorization page (a consent form that approves or
refuses), the authorization-code grant of the token endpoint with its PKCE check, and the
claim of a computer's device galleries after a sign-in."""

import base64
import hashlib
import html
import re
import secrets
import threading
import time
import urllib.parse

from .replies import Reply

CLIENT_ID = "quillmar-desktop"
OPAQUE = re.compile(r"^[A-Za-z0-9_-]{43}$")
REDIRECT = re.compile(r"^http://127\.0\.0\.1:[1-9][0-9]{0,4}/oauth/callback$")
CODE_LIFETIME = 120

# Authorization codes live in memory only: they are secrets and single-use.
_codes = {}
_codes_lock = threading.Lock()


def _page(status, title, body):
    text = ("<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>%s</title>"
            "<body style=\"font-family:sans-serif;background:#111;color:#eee;padding:24px\">%s</body></html>"
            % (html.escape(title), body))
    return Reply(status, raw=text.encode("utf-8"),
                 headers={"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"})


def _checked(fields):
    """The authorization request's fields, or an error text."""
    if fields.get("response_type") != "code":
        return None, "Only the code flow is offered."
    if fields.get("client_id") != CLIENT_ID:
        return None, "Unknown client."
    if not REDIRECT.match(fields.get("redirect_uri", "")):
        return None, "The return address must be this computer's sign-in callback."
    if not OPAQUE.match(fields.get("state", "")):
        return None, "The request has no valid state."
    if fields.get("code_challenge_method") != "S256" or not OPAQUE.match(fields.get("code_challenge", "")):
        return None, "The request has no valid code challenge."
    if not fields.get("scope"):
        return None, "The request names no scope."
    return fields, None


FIELDS = ("response_type", "client_id", "redirect_uri", "state", "code_challenge",
          "code_challenge_method", "scope")


def authorize_page(service, request):
    pairs = urllib.parse.parse_qsl(request.query_text, keep_blank_values=True)
    if len({name for name, _ in pairs}) != len(pairs):
        return _page(400, "Sign-in", "<h1>Invalid sign-in request</h1><p>A parameter is repeated.</p>")
    fields, problem = _checked(dict(pairs))
    if problem:
        return _page(400, "Sign-in", "<h1>Invalid sign-in request</h1><p>%s</p>" % html.escape(problem))
    hidden = "".join("<input type=\"hidden\" name=\"%s\" value=\"%s\">" % (name, html.escape(fields[name], True))
                     for name in FIELDS)
    body = ("<h1 id=\"heading\">Velmor Gallery sign-in</h1>"
            "<p>Velmor Select asks for access to: %s</p>"
            "<form method=\"post\" action=\"/oauth/authorize\">%s"
            "<button id=\"approve\" name=\"decision\" value=\"approve\" autofocus>Allow</button> "
            "<button id=\"deny\" name=\"decision\" value=\"deny\">Refuse</button></form>"
            % (html.escape(fields["scope"]), hidden))
    return _page(200, "Velmor Gallery sign-in", body)


def authorize_decision(service, request):
    try:
        pairs = urllib.parse.parse_qsl((request.body or b"").decode("utf-8"), keep_blank_values=True)
    except UnicodeDecodeError:
        pairs = []
    form = dict(pairs)
    fields, problem = _checked(form)
    if problem:
        return _page(400, "Sign-in", "<h1>Invalid sign-in request</h1><p>%s</p>" % html.escape(problem))
    redirect = fields["redirect_uri"]
    if form.get("decision") != "approve":
        query = urllib.parse.urlencode({"error": "access_denied", "state": fields["state"]})
        return Reply(302, headers={"Location": redirect + "?" + query, "Cache-Control": "no-store"})
    code = secrets.token_urlsafe(32)
    scope = service.settings.get("authorize_scope", fields["scope"])
    with _codes_lock:
        _codes[code] = {"challenge": fields["code_challenge"], "redirect_uri": redirect,
                        "scope": scope, "expires_at": time.time() + CODE_LIFETIME, "used": False,
                        "user_id": service.settings.get("authorize_user", "user_local_studio")}
    with service.state.lock:
        service.state.count("authorizations")
        service.state.save()
    query = urllib.parse.urlencode({"code": code, "state": fields["state"]})
    return Reply(302, headers={"Location": redirect + "?" + query, "Cache-Control": "no-store"})


def exchange(service, body):
    """The authorization-code grant: (status, reply) of the token endpoint."""
    from . import sessions
    code = body.get("code")
    verifier = body.get("code_verifier")
    if not isinstance(code, str) or not OPAQUE.match(code) or not isinstance(verifier, str):
        return sessions.oauth_error(400, "invalid_grant", "Malformed authorization code.")
    with _codes_lock:
        record = _codes.get(code)
        if record is None or record["used"] or record["expires_at"] <= time.time():
            if record is not None:
                service.state.count("code_replays")
            return sessions.oauth_error(400, "invalid_grant", "The authorization code is not valid.")
        record["used"] = True
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii", "replace")).digest())
    if challenge.decode("ascii").rstrip("=") != record["challenge"]:
        return sessions.oauth_error(400, "invalid_grant", "The code verifier does not match.")
    if body.get("redirect_uri") != record["redirect_uri"]:
        return sessions.oauth_error(400, "invalid_grant", "The return address differs.")
    with service.state.lock:
        users = service.state.section("users")
        users.setdefault(record["user_id"], {"display_name": "Local Studio",
                                             "email": "photographer@example.test"})
        family_id = sessions.new_family(service, "photographer", record["user_id"], record["scope"])
        service.state.count("code_exchanges")
        reply = sessions.issue(service, family_id)
    return Reply(200, reply)


def claim_device_galleries(service, request):
    from . import sessions
    family, failure = sessions.authorize(service, request)
    if failure:
        return failure
    if family["kind"] != "photographer":
        return sessions.reply_error(403, "FORBIDDEN", "Sign in as a photographer first.")
    body = request.json()
    if not isinstance(body, dict) or body.get("client_id") != CLIENT_ID or \
            not isinstance(body.get("device_id"), str) or not OPAQUE.match(str(body.get("device_secret", ""))):
        return sessions.reply_error(400, "INVALID_REQUEST", "The device identity is not valid.")
    with service.state.lock:
        claims = service.state.section("claims")
        claims[body["device_id"]] = family["user_id"]
        service.state.save()
    return Reply(200, {"claimed_count": 0})


def register(router, service):
    router.add("GET", "/oauth/authorize", authorize_page)
    router.add("POST", "/oauth/authorize", authorize_decision)
    router.add("POST", "/api/v2/me/claim-device-galleries", claim_device_galleries)
