#pragma once

#include <QString>

#include <optional>

/// The application's built-in resources, looked up by name and type as the bundle's were
/// ("printing" + "jpg" in the folder "About"). Main thread only.

/// The resource's path inside the application (":/<folder>/<name>.<type>"), or nullopt
/// when it is not built in.
std::optional<QString> KWBundleResource(const QString& name, const QString& type,
                                        const QString& folder = {});

/// A copy of the resource as a file that other applications can open, kept in the
/// application's cache folder (<cache>/velmor-select/<file name>) and written only when
/// missing or different. nullopt when the resource is missing or the file cannot be made.
std::optional<QString> KWBundleResourceFile(const QString& name, const QString& type);
