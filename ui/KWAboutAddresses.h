#pragma once

// The product's web addresses, in one place: the About window shows them and the gallery's
// selection links are recognised by their host.

/// The addresses and names the About window shows, in one place.
namespace KWAboutAddresses {
inline constexpr char galleryHost[] = "velmor.example";
inline constexpr char galleryPage[] = "https://velmor.example/prints";
inline constexpr char authorHost[] = "ludro.example";
inline constexpr char authorSite[] = "https://ludro.example/";
inline constexpr char feedback[] = "mailto:feedback@velmor.example?subject=Velmor%20Select";
}  // namespace KWAboutAddresses
