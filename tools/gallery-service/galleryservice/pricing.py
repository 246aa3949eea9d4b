"""Print prices and the Terms: the partner's price book (GET and PUT /api/v2/price-book, the
PUT checked against the book's revision), the sales preview of a gallery draft
(GET /api/v2/galleries/sales-preview, its framed-print catalogue priced with the markup asked
for or the book's) and the Terms acceptance (POST /api/v2/me/accept-terms, only of the version
the service names) and the two legal pages it links to (GET /<language>/terms-of-use/ and
/<language>/privacy-policy/).

Settings (/_control/settings): "terms_version", "device_terms_required" (sessions.py);
"payouts_ready" (default true), "checkout_ready" (default true), "pricing_rule" (the object
the preview answers, default markup mode with rounding to nine), "direct_sales_opportunity",
"sales_preview" (merged into every preview answer) and "catalogue" (a list of items in place of
the built-in one)."""

import re

from . import sessions
from .replies import Reply, error_reply
from .sessions import authorize

MARKUP_LIMIT = 100000
LOCALE = re.compile(r"^[a-z]{2}$")
DIGITS = re.compile(r"^[0-9]{1,6}$")

# Framed standard prints in white and black frames, plus a 4:3 variant that joins its
# standard size: (width mm, height mm, family name, production cost in cents).
SIZES = ((540, 390, "Accent", 6500), (540, 540, "Accent", 7500), (760, 560, "Memory", 8500),
         (760, 760, "Memory", 12700), (1060, 760, "Legacy", 15700), (1060, 1060, "Legacy", 21000))


def round_to_nine(value):
    return ((max(value, 900) + 99) // 1000) * 1000 + 900


def retail(base, markup):
    return round_to_nine((base * (10000 + markup) + 9999) // 10000)


def catalogue(service, markup):
    custom = service.settings.get("catalogue")
    if isinstance(custom, list):
        return custom
    items = []
    for w, h, name, base in SIZES:
        for colour in ("white", "black"):
            items.append({"product_id": "framed_%dx%d_%s" % (w, h, colour), "product_family": "framed",
                          "glass_type": "standard", "size_w_mm": w, "size_h_mm": h, "frame_color": colour,
                          "display_names": {"en": name}, "size_label": "%g x %g" % (w / 10, h / 10),
                          "partner_gross_minor": base, "retail_minor": retail(base, markup)})
    items.append({"product_id": "retail_4x3_760x620", "product_family": "framed", "glass_type": "standard",
                  "size_w_mm": 760, "size_h_mm": 620, "frame_color": "black", "display_names": {"en": "Memory"},
                  "partner_gross_minor": 9100, "retail_minor": retail(9100, markup)})
    return items


def _book(service, user_id):
    books = service.state.section("price_books")
    book = books.get(user_id)
    if book is None:
        book = {"markup_basis_points": 10000, "revision": 1, "country": "LT"}
        books[user_id] = book
    return book


def _answer(book):
    return {"markup_basis_points": book["markup_basis_points"], "revision": "rev-%d" % book["revision"],
            "tax": {"country": book["country"], "vat_basis_points": 2100 if book["country"] == "LT" else 0}}


def get_book(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    with service.state.lock:
        book = _book(service, family["user_id"])
        service.state.save()
        return Reply(200, _answer(book))


def put_book(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = request.json()
    if not isinstance(body, dict):
        return error_reply(400, "INVALID_REQUEST", "A JSON object is required.")
    markup, country, revision = body.get("markup_basis_points"), body.get("country"), body.get("revision")
    if not isinstance(markup, int) or isinstance(markup, bool) or not 0 <= markup <= MARKUP_LIMIT:
        return error_reply(400, "INVALID_MARKUP", "The markup must be from 0 to 1000%.")
    if not isinstance(country, str) or not re.match(r"^[A-Z]{2}$", country):
        return error_reply(400, "INVALID_COUNTRY", "The country is not valid.")
    with service.state.lock:
        book = _book(service, family["user_id"])
        if revision != "rev-%d" % book["revision"]:
            return error_reply(409, "REVISION_CONFLICT", "The price book changed meanwhile. Refresh your account.")
        book["markup_basis_points"] = markup
        book["country"] = country
        book["revision"] += 1
        service.state.count("price_book_saves")
        service.state.save()
        return Reply(200, _answer(book))


def sales_preview(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    locale = request.query.get("locale", "")
    if not LOCALE.match(locale):
        return error_reply(400, "INVALID_LOCALE", "The locale is not valid.")
    asked = request.query.get("markup_basis_points")
    if asked is not None and not DIGITS.match(asked):
        return error_reply(400, "INVALID_MARKUP", "The markup must be from 0 to 1000%.")
    with service.state.lock:
        account = sessions.profile(service, family)
        partner = bool(account.get("is_partner"))
        book = _book(service, family["user_id"])
        markup = min(int(asked), MARKUP_LIMIT) if asked is not None else book["markup_basis_points"]
        answer = {"user_id": family["user_id"], "items": catalogue(service, markup if partner else 10000),
                  "checkout_ready": bool(service.settings.get("checkout_ready", True)),
                  "is_partner": partner, "account_kind": account.get("account_kind"),
                  "markup_basis_points": markup,
                  "pricing_rule": service.settings.get("pricing_rule", {"mode": "markup", "round_to_nine": True,
                                                                        "product_prices": {}}),
                  "tax": _answer(book)["tax"], "country": book["country"],
                  "payouts_ready": bool(service.settings.get("payouts_ready", True))}
        for key in ("terms_accepted", "required_terms_version", "terms_url", "privacy_url"):
            if key in account:
                answer[key] = account[key]
        if "direct_sales_opportunity" in service.settings:
            answer["direct_sales_opportunity"] = service.settings["direct_sales_opportunity"]
        answer.update(service.settings.get("sales_preview", {}))
        service.state.count("sales_previews")
        service.state.save()
    return Reply(200, answer)


def accept_terms(service, request):
    family, refused = authorize(service, request)
    if refused:
        return refused
    body = request.json()
    version = service.settings.get("terms_version", "2026-12-02")
    if not isinstance(body, dict) or body.get("accepted") is not True:
        return error_reply(400, "INVALID_REQUEST", "Accept the Terms to continue.")
    if not version or body.get("terms_version") != version:
        return error_reply(409, "TERMS_VERSION_MISMATCH", "These Terms have been updated. Review them again.")
    with service.state.lock:
        service.state.section("users").setdefault(family["user_id"], {})["terms_version"] = version
        service.state.count("terms_accepted")
        service.state.save()
    return Reply(200, {"terms_accepted": True, "terms_version": version})


LEGAL = {"terms-of-use": "Terms of Use", "privacy-policy": "Privacy Policy"}


def legal_page(service, request):
    """The legal pages the Terms card links to, in any of the gallery languages."""
    title = LEGAL[request.match.group("page")]
    version = service.settings.get("terms_version", "2026-12-02") or "unversioned"
    body = ("<!doctype html><html lang=\"%s\"><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>Velmor Gallery %s</h1><p>Version %s.</p></body></html>"
            % (request.match.group("lang"), title, title, version))
    return Reply(200, raw=body.encode("utf-8"), headers={"Content-Type": "text/html; charset=utf-8"})


def register(router, service):
    router.add("GET", "/api/v2/price-book", get_book)
    router.add("PUT", "/api/v2/price-book", put_book)
    router.add("GET", "/api/v2/galleries/sales-preview", sales_preview)
    router.add("POST", "/api/v2/me/accept-terms", accept_terms)
    router.add("GET", "/(?P<lang>[a-z]{2})/(?P<page>terms-of-use|privacy-policy)/", legal_page)
