#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// A crash-reporting project address:
//   scheme://public_key[:secret_key]@host[:port][/path]/project_id
class SentryDsn
{
public:
    // Nothing (and the reason in *error) when the text is not such an address.
    // The text is taken as it is: surrounding blanks make it unparseable.
    static std::optional<SentryDsn> parse(const QString &text, QString *error = nullptr);

    QString publicKey() const { return m_publicKey; }
    QString secretKey() const { return m_secretKey; }
    QString projectId() const { return m_projectId; }
    // Where envelopes go: scheme://host[:port][/path]/api/<project_id>/envelope/
    QUrl envelopeEndpoint() const { return m_endpoint; }
    // The value of the X-Sentry-Auth header for a client name such as "vorna.sentry/1.0.0".
    QByteArray authHeader(const QString &clientName) const;

private:
    QString m_publicKey;
    QString m_secretKey;
    QString m_projectId;
    QUrl m_endpoint;
};
