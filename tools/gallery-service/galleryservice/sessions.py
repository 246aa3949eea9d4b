"""Sessions: the OAuth token endpoint (refresh), revocation, device sessions, and the two
account calls /me and /capabilities. Also the bearer check every /api/v2 call makes."""

import re
import secrets
import threading
import time
import uuid

from .replies import Reply, error_reply
from .state import digest

CLIENT_ID = "quillmar-desktop"
OPAQUE = re.compile(r"^[A-Za-z0-9_-]{43}$")
DEVICE_EMAIL_DOMAIN = "@devices.velmor.example"

# Replies of refreshes by idempotency key, held in memory only (they hold tokens).
_replays = {}
_replays_lock = threading.Lock()


def opaque():
    return secrets.token_urlsafe(32)


reply_error = error_reply


def oauth_error(status, code, description):
    return Reply(status, {"error": code, "error_description": description})


def issue(service, family_id, expires_in=None):
    """A new token pair for the family; answers the OAuth token reply."""
    st = service.state
    family = st.section("families")[family_id]
    if expires_in is None:
        expires_in = service.settings.get("expires_in", 3600)
    access, refresh = opaque(), opaque()
    serial = st.count("tokens")
    # The service itself honours at least an hour, whatever lifetime it announces, so a
    # client that is told a short lifetime can still be tested on its own refresh timing.
    lifetime = max(float(expires_in) if isinstance(expires_in, (int, float)) else 0, 3600)
    st.section("access")[digest(access)] = {
        "family": family_id, "label": "%s-access-%d" % (family["kind"], serial),
        "expires_at": time.time() + lifetime}
    st.section("refresh")[digest(refresh)] = {
        "family": family_id, "label": "%s-refresh-%d" % (family["kind"], serial), "valid": True}
    st.save()
    reply = {"access_token": access, "refresh_token": refresh, "expires_in": expires_in,
             "token_type": "Bearer"}
    if family.get("scope") is not None:
        reply["scope"] = family["scope"]
    return reply


def new_family(service, kind, user_id, scope):
    st = service.state
    family_id = "family_%d" % st.count("families")
    st.section("families")[family_id] = {"kind": kind, "user_id": user_id, "scope": scope,
                                         "revoked": False}
    return family_id


def grant_photographer(service, user_id=None, scope=None, expires_in=None):
    """A photographer session as a finished sign-in would give it (tests and the demo)."""
    if user_id is None:
        user_id = "user_" + secrets.token_hex(16)
    if scope is None:
        scope = "galleries portal orders"
    users = service.state.section("users")
    users.setdefault(user_id, {"display_name": "Local Studio",
                               "email": "photographer@example.test"})
    family_id = new_family(service, "photographer", user_id, scope)
    return issue(service, family_id, expires_in)


def authorize(service, request):
    """The family of the request's bearer token, or a 401 reply."""
    header = request.headers.get("authorization", "")
    if not header.startswith("Bearer "):
        return None, reply_error(401, "UNAUTHORIZED", "Sign in first.")
    token = header[len("Bearer "):]
    with service.state.lock:
        record = service.state.section("access").get(digest(token))
        if record is None:
            return None, reply_error(401, "UNAUTHORIZED", "The access token is not valid.")
        family = service.state.section("families").get(record["family"])
        if family is None or family["revoked"] or record["expires_at"] <= time.time():
            return None, reply_error(401, "UNAUTHORIZED", "The access token has expired.")
        request.token_label = record["label"]
        return family, None


def token(service, request):
    body = request.json()
    if not isinstance(body, dict) or body.get("client_id") != CLIENT_ID:
        return oauth_error(400, "invalid_client", "Unknown client.")
    if body.get("grant_type") == "authorization_code":
        from . import oauth
        return oauth.exchange(service, body)
    if body.get("grant_type") != "refresh_token":
        return oauth_error(400, "unsupported_grant_type", "Only refresh_token and authorization_code are served.")
    presented = body.get("refresh_token")
    if not isinstance(presented, str) or not OPAQUE.match(presented):
        return oauth_error(400, "invalid_grant", "Malformed refresh token.")
    key = request.headers.get("idempotency-key")
    presented_digest = digest(presented)
    with service.state.lock:
        if key:
            with _replays_lock:
                replay = _replays.get(key)
            if replay is not None and replay[0] == presented_digest:
                service.state.count("token_replays")
                service.state.save()
                return Reply(200, replay[1])
        record = service.state.section("refresh").get(presented_digest)
        if record is None or not record["valid"]:
            return oauth_error(400, "invalid_grant", "The refresh token is not valid.")
        family = service.state.section("families")[record["family"]]
        if family["revoked"]:
            return oauth_error(400, "invalid_grant", "The session was revoked.")
        record["valid"] = False
        service.state.count("refreshes")
        reply = issue(service, record["family"])
        if key:
            with _replays_lock:
                _replays[key] = (presented_digest, reply)
    return Reply(200, reply)


def revoke(service, request):
    body = request.json()
    if not isinstance(body, dict) or body.get("client_id") != CLIENT_ID:
        return oauth_error(400, "invalid_client", "Unknown client.")
    presented = body.get("token")
    if isinstance(presented, str):
        with service.state.lock:
            record = service.state.section("refresh").get(digest(presented))
            if record is not None:
                service.state.section("families")[record["family"]]["revoked"] = True
                service.state.count("revocations")
                service.state.save()
    return Reply(200, {})


def device_session(service, request):
    body = request.json()
    if not isinstance(body, dict) or body.get("client_id") != CLIENT_ID:
        return reply_error(400, "INVALID_CLIENT", "Unknown client.")
    device_id, device_secret = body.get("device_id"), body.get("device_secret")
    try:
        valid_id = isinstance(device_id, str) and str(uuid.UUID(device_id)) == device_id
    except ValueError:
        valid_id = False
    if not valid_id or not isinstance(device_secret, str) or not OPAQUE.match(device_secret):
        return reply_error(400, "INVALID_DEVICE", "Invalid device identity.")
    with service.state.lock:
        devices = service.state.section("devices")
        device = devices.get(device_id)
        if device is None:
            device = {"secret": digest(device_secret),
                      "user_id": "device_" + digest(device_id)[:32]}
            devices[device_id] = device
        elif device["secret"] != digest(device_secret):
            return reply_error(401, "DEVICE_SECRET_MISMATCH", "This device is known with another secret.")
        device["locale"] = body.get("locale")
        service.state.count("device_sessions")
        family_id = new_family(service, "device", device["user_id"], None)
        reply = issue(service, family_id)
    return Reply(200, reply)


def terms(service, user_id, device):
    """The Terms fields of a profile. A device account has accepted the Terms unless the
    setting "device_terms_required" asks it to accept the current version first; the setting
    "terms_version" names that version (empty or null: the service names none)."""
    version = service.settings.get("terms_version", "2026-12-02")
    accepted = True
    if device and service.settings.get("device_terms_required", False):
        accepted = bool(version) and service.state.section("users").get(user_id, {}).get("terms_version") == version
    fields = {"terms_accepted": accepted,
              "terms_url": service.origin() + "/en/terms-of-use/",
              "privacy_url": service.origin() + "/en/privacy-policy/"}
    if version:
        fields["required_terms_version"] = version
    return fields


def profile(service, family):
    """The account profile /me answers for the family's account."""
    user_id = family["user_id"]
    if family["kind"] == "device":
        answer = {"user_id": user_id, "account_kind": "internal_device",
                  "email": user_id + DEVICE_EMAIL_DOMAIN, "is_partner": 0,
                  "display_name": None, "capabilities": {"publish_galleries": True}}
        answer.update(terms(service, user_id, True))
        return answer
    user = service.state.section("users").get(user_id, {})
    answer = {"user_id": user_id, "account_kind": "photographer",
              "display_name": user.get("display_name", "Local Studio"),
              "email": user.get("email", "photographer@example.test"), "is_partner": 1,
              "capabilities": {"publish_galleries": True}}
    answer.update(terms(service, user_id, False))
    answer.update(service.settings.get("me", {}))
    return answer


def me(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    return Reply(200, profile(service, family))


DEFAULT_CAPABILITIES = {
    "contract_version": 2,
    "accepted_profiles": ["original-webp2500-v1"],
    "max_assets_per_gallery": 2000,
    "max_archive_bytes": 8 * 1024 * 1024 * 1024,
    "max_original_bytes": 512 * 1024 * 1024,
    "max_assets_per_request": 100,
    "max_signed_parts_per_request": 8,
    "archive_range_originals": True,
    "preview_archive_uploads": True,
    "append_photos": True,
}


def capabilities(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    answer = dict(DEFAULT_CAPABILITIES)
    answer.update(service.settings.get("capabilities", {}))
    return Reply(200, answer)


def register(router, service):
    router.add("POST", "/oauth/token", token)
    router.add("POST", "/oauth/revoke", revoke)
    router.add("POST", "/api/v2/device-sessions", device_session)
    router.add("GET", "/api/v2/me", me)
    router.add("GET", "/api/v2/capabilities", capabilities)
