/*
 * Runs one item's steps as a coroutine: the copy, the swap into place where staged, and the
 * source's removal for a move. Each step's failure becomes the error that fits how far the item
 * got.
 */
#include "Korvane/SFTP/Model/ItemPlacement.h"

#include "Korvane/SFTP/Engine/SFTPServiceError.h"

QCoro::Task<ItemPlacement::Result> ItemPlacement::run(ItemPlacement placement)
{
    Result result;
    // The failure of the old entry's removal, once the copy stands in its place.
    std::exception_ptr oldEntryStayed;
    std::exception_ptr failure;
    try {
        // Copies to the hidden staged name when there is one, else straight to the destination.
        result.whole = co_await placement.copy(placement.staged.value_or(placement.destination));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Before the copy stands, the staged remains are discarded and the step's own error ends
        // the run, leaving the source untouched.
        if (!SFTPServiceError::newEntryStands(failure)) {
            if (placement.staged)
                co_await placement.discard(*placement.staged);
            std::rethrow_exception(failure);
        }
        // The copy already stands, so only the old entry's removal failed, and the run goes on to
        // the source.
        oldEntryStayed = failure;
    } else if (placement.staged) {
        try {
            co_await placement.place(*placement.staged);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !SFTPServiceError::newEntryStands(failure))
            std::rethrow_exception(failure);
        oldEntryStayed = failure;
    }

    // The copy stands at the destination.
    if (placement.move && placement.arrived)
        placement.arrived();
    // The source goes only for a whole copy; a copy that left something out keeps it, and
    // sourceRemoved stays false.
    if (placement.move && result.whole) {
        std::exception_ptr removalFailure;
        try {
            result.sourceRemoved = co_await placement.removeSource();
        } catch (...) {
            removalFailure = std::current_exception();
        }
        // A failed removal of the source takes precedence: it is folded together with any
        // old-entry failure into one error that names the destination.
        if (removalFailure)
            std::rethrow_exception(
                SFTPServiceError::sourceRemovalStoppedOr(placement.destination, removalFailure, oldEntryStayed));
    }
    if (oldEntryStayed) {
        // For a whole move whose source partly stayed, the old entry's error is rethrown in its
        // sourceKeptInPart() form. Only SFTPServiceError is caught here, so any other error type
        // goes on unchanged.
        if (placement.move && result.whole && !result.sourceRemoved) {
            try {
                std::rethrow_exception(oldEntryStayed);
            } catch (SFTPServiceError &error) {
                throw error.sourceKeptInPart();
            }
        }
        std::rethrow_exception(oldEntryStayed);
    }
    co_return result;
}
