#pragma once

#include <QString>

namespace quelto {

// The folders the operating system names for the user. A lookup that the platform cannot answer
// gives an empty text.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // Where the application keeps its own data (boxes, preferences, media cache).
    virtual QString applicationSupport() const = 0;
    virtual QString documents() const = 0;
    virtual QString downloads() const = 0;
    virtual QString temporary() const = 0;
    // The user's own cache folder for this application (not shared with other users).
    virtual QString cache() const = 0;
};

// The real folders, from QStandardPaths.
class SystemKnownFolders final : public KnownFolders {
public:
    QString applicationSupport() const override;
    QString documents() const override;
    QString downloads() const override;
    QString temporary() const override;
    QString cache() const override;
    static SystemKnownFolders &instance();
};

// Folders set by hand; by default all under one root (for tests and tools).
class FixedKnownFolders final : public KnownFolders {
public:
    explicit FixedKnownFolders(const QString &root = {});
    QString applicationSupport() const override { return m_applicationSupport; }
    QString documents() const override { return m_documents; }
    QString downloads() const override { return m_downloads; }
    QString temporary() const override { return m_temporary; }
    QString cache() const override { return m_cache; }

    void setApplicationSupport(const QString &path) { m_applicationSupport = path; }
    void setDocuments(const QString &path) { m_documents = path; }
    void setDownloads(const QString &path) { m_downloads = path; }
    void setTemporary(const QString &path) { m_temporary = path; }
    void setCache(const QString &path) { m_cache = path; }

private:
    QString m_applicationSupport;
    QString m_documents;
    QString m_downloads;
    QString m_temporary;
    QString m_cache;
};

}  // namespace quelto
