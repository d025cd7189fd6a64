/*
 * Runs one host-key check per confirm call and turns a question from the verifier into a wait on
 * the user. confirm awaits the verifier. A HostKeyVerificationError that carries a prompt makes it
 * publish the prompt and suspend on a OneShot kept in m_inflight. acceptPending, cancelPending or
 * the destructor later resume that OneShot through takeInflight. Any other error gives failed, and
 * a verification that returns gives verified.
 */
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"

#include <QPointer>

HostKeyConfirmationCoordinator::HostKeyConfirmationCoordinator(std::shared_ptr<HostKeyTrustVerifier> verifier,
                                                               QObject *parent)
    : QObject(parent)
    , m_verifier(std::move(verifier))
{}

HostKeyConfirmationCoordinator::~HostKeyConfirmationCoordinator()
{
    // A request still waiting would otherwise never end. The state is cleared before the request runs on, so
    // whatever it does next finds no open question.
    std::optional<Inflight> inflight = std::move(m_inflight);
    // Needed: moving from an optional leaves it holding a moved-from value, not empty.
    m_inflight.reset();
    m_pendingPrompt.reset();
    if (inflight)
        inflight->continuation.resume(Verdict::cancelled());
}

QCoro::Task<HostKeyConfirmationCoordinator::Verdict> HostKeyConfirmationCoordinator::confirm(SSHProfile profile)
{
    // The QPointer turns null if the coordinator is destroyed while the verifier is awaited; the
    // check after verification reads it.
    const QPointer<HostKeyConfirmationCoordinator> self(this);
    // The verifier must outlive the verification even if the coordinator does not.
    const std::shared_ptr<HostKeyTrustVerifier> verifier = m_verifier;
    std::optional<HostKeyPrompt> prompt;
    std::exception_ptr failure;
    try {
        co_await verifier->verify(profile);
    } catch (const HostKeyVerificationError &error) {
        // An error without a prompt, such as no key found or an invalid host, counts as a failure
        // like any other.
        if (error.prompt())
            prompt = error.prompt();
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Logger::security().error(QStringLiteral("host key check failed: ") + ErrorDescription::of(failure).generic);
        co_return Verdict::failed(failure);
    }
    if (!prompt)
        co_return Verdict::verified();
    // With the coordinator gone there is no one to ask, so the request ends as cancelled.
    if (!self)
        co_return Verdict::cancelled();
    OneShot<Verdict> decision = self->presentPromptAndAwaitDecision(*prompt);
    co_return co_await decision;
}

OneShot<HostKeyConfirmationCoordinator::Verdict>
HostKeyConfirmationCoordinator::presentPromptAndAwaitDecision(const HostKeyPrompt &prompt)
{
    OneShot<Verdict> decision;
    // A second question while one is open is answered with cancelled at once and never published.
    if (m_inflight) {
        decision.resume(Verdict::cancelled());
        return decision;
    }
    // Inflight keeps the prompt for accept and the handle through which the user's answer resumes
    // the awaiting request.
    m_inflight = Inflight{prompt, decision};
    m_pendingPrompt = prompt;
    Q_EMIT pendingPromptChanged();
    return decision;
}

std::optional<HostKeyConfirmationCoordinator::Inflight> HostKeyConfirmationCoordinator::takeInflight()
{
    std::optional<Inflight> inflight = std::move(m_inflight);
    // Resetting is needed because the moved-from optional would otherwise still count as an open
    // question.
    m_inflight.reset();
    if (inflight) {
        m_pendingPrompt.reset();
        // The signal goes out only when a question was open, so calls with nothing pending stay
        // silent.
        Q_EMIT pendingPromptChanged();
    }
    return inflight;
}

void HostKeyConfirmationCoordinator::acceptPending()
{
    // A receiver of the change signal may end the coordinator: nothing below touches it any more.
    const std::shared_ptr<HostKeyTrustVerifier> verifier = m_verifier;
    std::optional<Inflight> inflight = takeInflight();
    if (!inflight)
        return;
    Verdict verdict = Verdict::verified();
    try {
        // Stores the key as scanned; if storing throws, the error is logged and becomes the
        // verdict, so the request is still resumed.
        verifier->accept(inflight->prompt);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        Logger::security().error(QStringLiteral("storing the accepted host key failed: ") +
                                 ErrorDescription::of(failure).generic);
        verdict = Verdict::failed(failure);
    }
    // Reached on both paths, so the request gets exactly one verdict.
    inflight->continuation.resume(std::move(verdict));
}

void HostKeyConfirmationCoordinator::cancelPending()
{
    if (std::optional<Inflight> inflight = takeInflight())
        inflight->continuation.resume(Verdict::cancelled());
}
