"""The photographer portal's web side: single-use portal sessions (POST /api/v2/me/portal-session
answers a session page and a code; the browser POSTs the code to that page once, which sets
the portal cookie), the portal's pages and a statement download."""

import html
import re
import secrets
import threading
import time
import urllib.parse

from . import sessions
from .replies import Reply

OPAQUE = re.compile(r"^[A-Za-z0-9_-]{43}$")
CODE_LIFETIME = 120

# Portal codes and cookies are secrets: memory only.
_codes = {}
_cookies = {}
_lock = threading.Lock()


def _page(status, title, body, headers=None):
    text = ("<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>%s</title>"
            "<body style=\"font-family:sans-serif;background:#111;color:#eee;padding:24px\">%s</body></html>"
            % (html.escape(title), body))
    all_headers = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
    all_headers.update(headers or {})
    return Reply(status, raw=text.encode("utf-8"), headers=all_headers)


def _cookie_user(request):
    for item in request.headers.get("cookie", "").split(";"):
        name, _, value = item.strip().partition("=")
        if name == "portal":
            with _lock:
                return _cookies.get(value)
    return None


def portal_session(service, request):
    family, failure = sessions.authorize(service, request)
    if failure:
        return failure
    body = request.json()
    if not isinstance(body, dict) or not isinstance(body.get("destination"), str):
        return sessions.reply_error(400, "INVALID_REQUEST", "Name a portal destination.")
    code = secrets.token_urlsafe(32)
    with _lock:
        _codes[code] = {"user_id": family["user_id"], "destination": body["destination"],
                        "expires_at": time.time() + CODE_LIFETIME}
    with service.state.lock:
        service.state.count("portal_sessions")
        service.state.save()
    url = service.settings.get("portal_session_url", service.origin() + "/photographer/session.php")
    return Reply(200, {"url": url, "code": service.settings.get("portal_session_code", code)})


def session_page(service, request):
    try:
        form = dict(urllib.parse.parse_qsl((request.body or b"").decode("utf-8"), keep_blank_values=True))
    except UnicodeDecodeError:
        form = {}
    code = form.get("code", "")
    with _lock:
        record = _codes.pop(code, None) if OPAQUE.match(code) else None
    if record is None or record["expires_at"] <= time.time():
        with service.state.lock:
            service.state.count("portal_code_refusals")
            service.state.save()
        return _page(400, "Portal", "<h1>This portal link has expired</h1>")
    cookie = secrets.token_urlsafe(32)
    with _lock:
        _cookies[cookie] = record["user_id"]
    destination = record["destination"]
    target = "/photographer/?lang=en" if destination in ("galleries", "") else \
        "/photographer/?lang=en&tab=" + urllib.parse.quote(destination)
    return Reply(303, headers={"Location": target, "Set-Cookie": "portal=%s; Path=/; HttpOnly" % cookie,
                               "Cache-Control": "no-store"})


def portal_page(service, request):
    user = _cookie_user(request)
    tab = html.escape(request.query.get("tab", "galleries"))
    if user is None:
        return _page(200, "Velmor Gallery", "<h1 id=\"heading\">Velmor Gallery</h1>"
                     "<p>Open the portal from Velmor Select to sign in.</p>")
    body = ("<h1 id=\"heading\">Your photographer account</h1><p id=\"tab\">%s</p>"
            "<p><a id=\"download\" href=\"/photographer/statements/download\">Download statement</a></p>"
            "<p><a id=\"outside\" href=\"https://elsewhere.example/\">Another web site</a></p>"
            "<p><a id=\"brand\" href=\"/photographer/brand.php\" target=\"_blank\">Your brand</a></p>"
            % tab)
    return _page(200, "Velmor Gallery", body)


def brand_page(service, request):
    return _page(200, "Velmor Gallery", "<h1 id=\"heading\">Your brand</h1>")


def statement(service, request):
    if _cookie_user(request) is None:
        return _page(403, "Velmor Gallery", "<h1>Sign in first</h1>")
    data = "month,sales,earnings\n2026-11,3,42.00\n".encode("utf-8")
    return Reply(200, raw=data, headers={"Content-Type": "text/csv",
                                         "Content-Disposition": "attachment; filename=\"statement.csv\"",
                                         "Cache-Control": "no-store"})


def register(router, service):
    router.add("POST", "/api/v2/me/portal-session", portal_session)
    router.add("POST", "/photographer/session.php", session_page)
    router.add("GET", "/photographer/", portal_page)
    router.add("GET", "/photographer/brand.php", brand_page)
    router.add("GET", "/photographer/statements/download", statement)
