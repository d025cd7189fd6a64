#include "Korvane/Platform/SSH/SSHPrivateKey.h"

#include <QStringList>
#include <algorithm>
#include <libssh/callbacks.h>
#include <openssl/err.h>
#include <utility>

namespace {

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

// Collects what libssh logs while one import runs on this thread. libssh 0.10 keeps its log callback and level
// per thread, so nothing of another thread's sessions is seen or changed. The warnings of the key parsers name
// formats, ciphers and OpenSSL's reasons, never key material.
class LibsshLogCapture {
public:
    LibsshLogCapture()
        : m_callback(ssh_get_log_callback())
        , m_level(ssh_get_log_level())
        , m_outer(std::exchange(active, this))
    {
        ssh_set_log_callback(&LibsshLogCapture::record);
        ssh_set_log_level(SSH_LOG_WARN);
        // OpenSSL's error queue (also per thread) may hold an older failure that libssh would report as this one's.
        ERR_clear_error();
    }
    ~LibsshLogCapture()
    {
        ERR_clear_error();
        active = m_outer;
        ssh_set_log_level(m_level);
        // libssh refuses to unset its callback (it logs to standard error only while none is set), so without an
        // earlier one this one stays: it drops what comes without a capture, at the restored level (libssh's
        // default logs nothing).
        if (m_callback)
            ssh_set_log_callback(m_callback);
    }
    LibsshLogCapture(const LibsshLogCapture &) = delete;
    LibsshLogCapture &operator=(const LibsshLogCapture &) = delete;

    QString text() const
    {
        return m_lines.isEmpty() ? QStringLiteral("no message") : m_lines.join(QStringLiteral("; "));
    }

private:
    static void record(int, const char *, const char *buffer, void *)
    {
        if (active && active->m_lines.size() < 8)
            active->m_lines.append(QString::fromUtf8(buffer).trimmed());
    }

    static thread_local LibsshLogCapture *active;

    ssh_logging_callback m_callback;
    int m_level;
    LibsshLogCapture *m_outer;
    QStringList m_lines;
};

thread_local LibsshLogCapture *LibsshLogCapture::active = nullptr;

int notePassphrasePrompt(const char *, char *, size_t, int, int, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
    return -1;
}

// The outer form of a key file, for the log: the label of its first "-----BEGIN" line, or the first word of a
// public-key line. Labels and key-type names are the only parts of the text that are named.
QString describeText(const QByteArray &text)
{
    // Views into the text, so that no copy of it is left behind.
    const auto printable = [](QByteArrayView bytes) {
        return !bytes.isEmpty() && bytes.size() <= 40 &&
               std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    };
    const QByteArrayView all(text);
    const QByteArrayView begin("-----BEGIN ");
    const qsizetype start = all.indexOf(begin);
    if (start >= 0) {
        const qsizetype labelStart = start + begin.size();
        const qsizetype end = all.indexOf(QByteArrayView("-----"), labelStart);
        const QByteArrayView label = end < 0 ? QByteArrayView() : all.sliced(labelStart, end - labelStart);
        if (printable(label))
            return QStringLiteral("a \"") + QString::fromLatin1(label) + QStringLiteral("\" block");
        return QStringLiteral("a \"-----BEGIN\" line without a readable label");
    }
    const QByteArrayView trimmed = all.trimmed();
    const qsizetype blank = trimmed.indexOf(' ');
    const QByteArrayView firstWord = blank < 0 ? trimmed : trimmed.first(blank);
    if (printable(firstWord) && (firstWord.startsWith("ssh-") || firstWord.startsWith("ecdsa-") ||
                                 firstWord.startsWith("sk-") || firstWord.startsWith("rsa-")))
        return QStringLiteral("a public key line (\"") + QString::fromLatin1(firstWord) + QStringLiteral("\")");
    return QStringLiteral("%1 bytes without a \"-----BEGIN\" line").arg(text.size());
}

} // namespace

SSHPrivateKey SSHPrivateKey::adopt(ssh_key key)
{
    return SSHPrivateKey(std::shared_ptr<ssh_key_struct>(key, KeyDeleter()));
}

QString SSHPrivateKey::typeName() const
{
    return m_key ? QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(m_key.get()))) : QString();
}

SSHPrivateKey::Import SSHPrivateKey::fromText(const QByteArray &text)
{
    Import result;
    bool asked = false;
    ssh_key key = nullptr;
    {
        LibsshLogCapture capture;
        const int status = ssh_pki_import_privkey_base64(text.constData(), nullptr, notePassphrasePrompt, &asked, &key);
        if (status == SSH_OK && key && ssh_key_is_private(key)) {
            result.outcome = Outcome::imported;
            result.key = adopt(key);
            return result;
        }
        ssh_key_free(key);
        result.detail = describeText(text) + QStringLiteral("; libssh: ") + capture.text();
    }
    result.outcome = asked ? Outcome::needsPassphrase : Outcome::unusable;
    return result;
}

SSHPrivateKey::Import SSHPrivateKey::fromText(const QByteArray &text, const QByteArray &passphrase)
{
    Import result;
    ssh_key key = nullptr;
    LibsshLogCapture capture;
    const int status = ssh_pki_import_privkey_base64(text.constData(), passphrase.constData(), nullptr, nullptr, &key);
    if (status == SSH_OK && key && ssh_key_is_private(key)) {
        result.outcome = Outcome::imported;
        result.key = adopt(key);
        return result;
    }
    ssh_key_free(key);
    result.outcome = Outcome::wrongPassphrase;
    result.detail = describeText(text) + QStringLiteral("; libssh: ") + capture.text();
    return result;
}
