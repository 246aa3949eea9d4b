"""A client's chosen photos behind a gallery selection link: GET /galleries/selection with
"gallery_hash" (the SHA-256 of the share link's slug) and "ref" (the link's fragment:
"fav=asset_…,asset_…" names the photos, "set=favset_…" a stored favourites set). Only the
photographer who owns the published gallery gets an answer.

Control: POST /_control/favourites {"gallery_id", "asset_ids"} stores a favourites set and
answers its "ref" and the gallery's "share_url"."""

import hashlib
import secrets

from .replies import Reply, error_reply
from .sessions import authorize

MAX_REF = 2000


def _gallery_for_hash(service, owner, gallery_hash):
    for gallery in service.state.section("galleries").values():
        slug = gallery.get("slug") or ""
        if gallery["owner"] != owner or gallery["status"] != "published" or not slug:
            continue
        if hashlib.sha256(slug.encode()).hexdigest() == gallery_hash:
            return gallery
    return None


def _chosen(service, gallery, ref):
    if ref.startswith("fav=asset_"):
        return [part for part in ref[len("fav="):].split(",") if part]
    if ref.startswith("set=favset_"):
        stored = service.state.section("favourite_sets").get(ref[len("set="):])
        if stored is None or stored["gallery_id"] != gallery["id"]:
            return None
        return list(stored["asset_ids"])
    return None


def selection(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    gallery_hash = request.query.get("gallery_hash", "")
    ref = request.query.get("ref", "")
    if len(gallery_hash) != 64 or not ref or len(ref) > MAX_REF:
        return error_reply(400, "INVALID_REQUEST", "gallery_hash and ref are required.")
    with service.state.lock:
        gallery = _gallery_for_hash(service, family["user_id"], gallery_hash)
        if gallery is None:
            return error_reply(404, "GALLERY_NOT_FOUND", "No published gallery of yours has this link.")
        chosen = _chosen(service, gallery, ref)
        if chosen is None:
            return error_reply(404, "SELECTION_NOT_FOUND", "The selection is not known.")
        items = []
        for asset_id in chosen:
            asset = gallery["assets"].get(asset_id)
            items.append({"asset_id": asset_id, "name": asset.get("display_filename", "") if asset else ""})
        service.state.count("selections_answered")
        return Reply(200, {"title": gallery["fields"].get("title", ""), "items": items})


def store_favourites(service, request):
    body = request.json()
    if not isinstance(body, dict) or not isinstance(body.get("gallery_id"), str) or \
            not isinstance(body.get("asset_ids"), list):
        return error_reply(400, "INVALID_REQUEST", "gallery_id and asset_ids are required.")
    with service.state.lock:
        gallery = service.state.section("galleries").get(body["gallery_id"])
        if gallery is None:
            return error_reply(404, "GALLERY_NOT_FOUND", "No such gallery.")
        set_id = "favset_" + secrets.token_hex(8)
        service.state.section("favourite_sets")[set_id] = {"gallery_id": gallery["id"],
                                                           "asset_ids": [str(a) for a in body["asset_ids"]]}
        service.state.save()
        return Reply(200, {"ref": "set=" + set_id,
                           "share_url": "%s/g/%s" % (service.origin(), gallery.get("slug") or "")})


def register(router, service):
    router.add("GET", "/api/v2/galleries/selection", selection)
    router.add("POST", "/_control/favourites", store_favourites)
