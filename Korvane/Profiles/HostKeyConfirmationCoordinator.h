#pragma once

#include "Korvane/Profiles/HostKeyPrompt.h"
#include "Korvane/Profiles/SSHProfile.h"

#include <QObject>

// Qt 6.4's moc cannot parse the standard library's concepts that the coroutine headers pull in; it needs none
// of these declarations.
#ifndef Q_MOC_RUN
#include "Korvane/Platform/OneShot.h"
#include "Korvane/Profiles/HostKeyTrustVerifier.h"

#include <QCoroTask>
#endif

#include <exception>
#include <memory>
#include <optional>

// The one question every connection asks before it talks to a host: may I trust this host key? It runs the
// verification and, for a new or changed key, publishes the question in `pendingPrompt` and waits for the user's
// `acceptPending()` or `cancelPending()`. One question is open at a time: a request that would need a second
// one gets `cancelled` without showing anything, while requests for trusted hosts still get `verified`.
//
// GUI thread only. Every waiting request is resumed exactly once, also when the coordinator is destroyed
// (with `cancelled`). The window shows `pendingPrompt->message()` as plain text: it carries outside text.
class HostKeyConfirmationCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<HostKeyPrompt> pendingPrompt READ pendingPrompt NOTIFY pendingPromptChanged)

public:
    class Verdict {
    public:
        enum class Kind { verified, cancelled, failed };

        static Verdict verified() { return Verdict(Kind::verified, nullptr); }
        static Verdict cancelled() { return Verdict(Kind::cancelled, nullptr); }
        static Verdict failed(std::exception_ptr error) { return Verdict(Kind::failed, std::move(error)); }

        Kind kind() const { return m_kind; }
        // The failure, for `failed`; show it with userFacingMessage.
        const std::exception_ptr &error() const { return m_error; }

    private:
        Verdict(Kind kind, std::exception_ptr error)
            : m_kind(kind)
            , m_error(std::move(error))
        {}

        Kind m_kind;
        std::exception_ptr m_error;
    };

    explicit HostKeyConfirmationCoordinator(std::shared_ptr<HostKeyTrustVerifier> verifier, QObject *parent = nullptr);
    ~HostKeyConfirmationCoordinator() override;

    // Never throws.
    QCoro::Task<Verdict> confirm(SSHProfile profile);
    // Stores the open question's key and resumes its request with `verified`, or `failed` when storing threw.
    // Does nothing when no question is open.
    void acceptPending();
    // Resumes the open question's request with `cancelled`. Does nothing when no question is open.
    void cancelPending();

    const std::optional<HostKeyPrompt> &pendingPrompt() const { return m_pendingPrompt; }

Q_SIGNALS:
    void pendingPromptChanged();

private:
    struct Inflight {
        HostKeyPrompt prompt;
        OneShot<Verdict> continuation;
    };

    OneShot<Verdict> presentPromptAndAwaitDecision(const HostKeyPrompt &prompt);
    // Clears the open question, both the request and the published prompt, and hands back its request.
    std::optional<Inflight> takeInflight();

    std::shared_ptr<HostKeyTrustVerifier> m_verifier;
    std::optional<Inflight> m_inflight;
    std::optional<HostKeyPrompt> m_pendingPrompt;
};
