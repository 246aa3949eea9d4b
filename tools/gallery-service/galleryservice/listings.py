"""Removal of a client draft's uploads and the gallery listings: DELETE of a client draft
(the galleries it made are purged after a number of polls), GET /galleries by client draft or
as the account's first galleries, and a control call that adds galleries with photos.

Settings (/_control/settings): "purge_polls" (polls of a purging gallery before it reads
"purged"; default 1, a negative number never), "purge_refuses_published" (a published
gallery is not removed even with "include_published")."""

import secrets

from .replies import Reply, error_reply
from .sessions import authorize

DRAFT_PATH = r"/api/v2/gallery-drafts/(?P<draft>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})"
MAX_LIMIT = 100


def _owned(service, family):
    return [g for g in service.state.section("galleries").values() if g["owner"] == family["user_id"]]


def discard(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = request.json() if request.body else {}
    if not isinstance(body, dict):
        return error_reply(400, "INVALID_REQUEST", "A JSON object is required.")
    include_published = body.get("include_published") is True
    draft = request.match.group("draft")
    with service.state.lock:
        matching = [g for g in _owned(service, family) if g["client_draft_id"].lower() == draft.lower()]
        if not matching:
            return Reply(200, {"status": "purged"})
        refuses = service.settings.get("purge_refuses_published", False)
        if any(g["status"] == "published" for g in matching) and (refuses or not include_published):
            return Reply(200, {"status": "published"})
        polls = int(service.settings.get("purge_polls", 1))
        for gallery in matching:
            if gallery["status"] not in ("purging", "purged"):
                gallery["status"] = "purging"
                gallery["purge_polls"] = polls
        service.state.count("drafts_discarded")
        service.state.save()
        return Reply(202, {"status": "purging"})


def _summary(gallery):
    return {"id": gallery["id"], "status": gallery["status"], "client_draft_id": gallery["client_draft_id"],
            "title": gallery["fields"].get("title", ""), "asset_count": len(gallery["assets"]),
            "ordered_asset_ids": list(gallery.get("asset_order", []))}


def _advance(gallery):
    if gallery["status"] != "purging" or gallery.get("purge_polls", 0) < 0:
        return
    if gallery["purge_polls"] <= 0:
        gallery["status"] = "purged"
    else:
        gallery["purge_polls"] -= 1
        if gallery["purge_polls"] == 0:
            gallery["status"] = "purged"


def list_galleries(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    with service.state.lock:
        owned = _owned(service, family)
        draft = request.query.get("client_draft_id")
        if draft is not None:
            items = [g for g in owned if g["client_draft_id"].lower() == draft.lower()]
            for gallery in items:
                _advance(gallery)
            service.state.save()
            return Reply(200, {"items": [_summary(g) for g in items]})
        limit_text = request.query.get("limit", "")
        limit = min(int(limit_text), MAX_LIMIT) if limit_text.isdigit() else 20
        visible = [g for g in owned if g["status"] not in ("purging", "purged")]
        return Reply(200, {"items": [_summary(g) for g in visible[:limit]],
                           "next_cursor": str(limit) if len(visible) > limit else ""})


def seed(service, request):
    """{"user_id", "count", "status", "assets": [{"sha256", "filename", "display_filename",
    "status"}]}: adds galleries of that account, each with those photos; answers their ids."""
    body = request.json()
    if not isinstance(body, dict) or not isinstance(body.get("user_id"), str):
        return error_reply(400, "INVALID_REQUEST", "user_id is required.")
    ids = []
    with service.state.lock:
        galleries = service.state.section("galleries")
        for _ in range(max(0, min(int(body.get("count", 1)), 1000))):
            gallery_id = "gallery_" + secrets.token_hex(16)
            assets, order = {}, []
            for spec in body.get("assets", []):
                asset_id = "asset_" + secrets.token_hex(16)
                assets[asset_id] = {"client_asset_id": asset_id, "display_filename": spec.get("display_filename", ""),
                                    "filename": spec.get("filename", ""), "status": spec.get("status", "ready"),
                                    "original": {"sha256": spec.get("sha256", ""), "byte_size": 1},
                                    "preview": {}, "preview_upload_object_id": ""}
                order.append(asset_id)
            galleries[gallery_id] = {"id": gallery_id, "owner": body["user_id"],
                                     "client_draft_id": body.get("client_draft_id", gallery_id),
                                     "status": body.get("status", "published"), "revision": 1, "sales_revision": 1,
                                     "assets": assets, "asset_order": order, "archives": {}, "access": None,
                                     "fields": {"title": body.get("title", "Seeded")}, "slug": secrets.token_urlsafe(32),
                                     "expires_at": None}
            ids.append(gallery_id)
        service.state.save()
    return Reply(200, {"ids": ids})


def register(router, service):
    router.add("DELETE", DRAFT_PATH, discard)
    router.add("GET", "/api/v2/galleries", list_galleries)
    router.add("POST", "/_control/seed-galleries", seed)
