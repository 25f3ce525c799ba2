#include "server/run/runwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

using Work = qbp::server::run::RunWork<int>;

// Claims up to `count` loans on `share`; the loans claimed, in order.
std::vector<size_t> claim(Work &work, Work::Share &share, size_t block, size_t count)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t loan = work.claim(share, block);
        if (loan == Work::None)
            break;
        out.push_back(loan);
    }
    return out;
}

} // namespace

// Connections take shares of consecutive loans, each loan once; what a
// failed connection gives back goes to the next that needs loans, before
// new ones; the work is all taken only when nothing is given back.
TEST(RunWork, SharesTakeEachLoanOnceAndWhatIsGivenBackIsTakenAgain)
{
    const std::vector<int> loans(10, 0);
    std::atomic<bool> stopping{false};
    Work work(loans, stopping);
    Work::Share a, b;
    EXPECT_EQ(claim(work, a, 4, 1), (std::vector<size_t>{0}));
    EXPECT_EQ(claim(work, b, 4, 2), (std::vector<size_t>{4, 5}));
    // a's connection fails after its first loan: 1 to 3 go back.
    work.giveBack(a);
    EXPECT_FALSE(work.allTaken());
    EXPECT_EQ(claim(work, b, 4, 5), (std::vector<size_t>{6, 7, 1, 2, 3}));
    Work::Share c;
    EXPECT_EQ(claim(work, c, 4, 5), (std::vector<size_t>{8, 9}));
    EXPECT_TRUE(work.allTaken());
    EXPECT_EQ(work.claim(b, 4), Work::None);
    work.giveBack(b); // used up: nothing to give
    EXPECT_TRUE(work.allTaken());
}

// Many connections at once, some failing: every loan is claimed exactly once.
TEST(RunWork, ConcurrentSharesClaimEveryLoanExactlyOnce)
{
    const std::vector<int> loans(5000, 0);
    std::atomic<bool> stopping{false};
    Work work(loans, stopping);
    std::vector<std::vector<size_t>> claimed(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Work::Share share;
            // The odd ones fail now and then and start again with a new share.
            for (int round = 0;; ++round) {
                const std::vector<size_t> got = claim(work, share, 7, t % 2 ? 3 : 1000000);
                claimed[t].insert(claimed[t].end(), got.begin(), got.end());
                if (got.empty() || t % 2 == 0)
                    break;
                work.giveBack(share);
                share = {};
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::vector<size_t> all;
    for (const auto &c : claimed)
        all.insert(all.end(), c.begin(), c.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), loans.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], i);
    EXPECT_TRUE(work.allTaken());
}

// A run that stops claims nothing more; what its shares held is given back
// and not taken, and the frontier stops at the first loan not finished.
TEST(RunWork, AStopClaimsNothingAndTheFrontierStopsAtTheFirstLoanNotFinished)
{
    const std::vector<int> loans = {10, 11, 12, 13, 14, 15};
    std::atomic<bool> stopping{false};
    Work work(loans, stopping);
    Work::Share a, b;
    const size_t first = work.claim(a, 3), second = work.claim(b, 3);
    ASSERT_EQ(first, 0u);
    ASSERT_EQ(second, 3u);
    work.finish(second, Work::Recorded);
    qbp::server::run::RunOutcome o;
    QStringList lines;
    EXPECT_EQ(work.advance(o, lines), nullptr) << "loan 0 is not finished";
    work.finish(first, Work::Failed, QStringLiteral("línea 0"));
    stopping.store(true);
    EXPECT_EQ(work.claim(a, 3), Work::None);
    work.giveBack(a);
    work.giveBack(b);
    EXPECT_FALSE(work.allTaken());
    EXPECT_EQ(work.claim(a, 3), Work::None);
    const int *last = work.advance(o, lines);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, 10);
    EXPECT_EQ(o.treated, 1);
    EXPECT_EQ(o.errors, 1);
    EXPECT_EQ(lines, QStringList{QStringLiteral("línea 0")});
    EXPECT_FALSE(work.complete());
}

// The loans are read a batch at a time, each once, a few batches ahead of
// the claims (another thread waits for the work's own to read them), and
// the batches the frontier has passed are let go.
TEST(RunWork, LoansAreReadInBatchesAheadOfTheClaimsAndLetGoOncePassed)
{
    using Held = qbp::server::run::RunWork<std::shared_ptr<size_t>>;
    const size_t batch = Held::BatchLoans, total = 6 * batch + 7;
    std::vector<std::pair<size_t, size_t>> reads;
    std::vector<std::weak_ptr<size_t>> made;
    const auto read = [&](size_t from, size_t count) {
        reads.emplace_back(from, count);
        std::vector<std::shared_ptr<size_t>> out;
        for (size_t i = from; i < from + count; ++i) {
            out.push_back(std::make_shared<size_t>(i));
            made.push_back(out.back());
        }
        return out;
    };
    std::atomic<bool> stopping{false};
    Held work(total, read, stopping);
    EXPECT_EQ(reads.size(), Held::AheadLoans / batch) << "only the first batches are read at the start";

    std::atomic<bool> done{false};
    size_t wrong = 0, claimed = 0;
    std::thread connection([&] {
        Held::Share share;
        for (size_t i = work.claim(share, total); i != Held::None; i = work.claim(share, total)) {
            wrong += *work.loan(i) != i;
            ++claimed;
            work.finish(i, Held::Recorded);
        }
        done.store(true);
    });
    while (!done.load())
        work.feed(); // the run's thread reads what the connection waits for
    connection.join();
    EXPECT_EQ(claimed, total);
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(reads.size(), 7u);
    for (size_t k = 0; k < reads.size(); ++k)
        EXPECT_EQ(reads[k], std::pair(k * batch, k + 1 < reads.size() ? batch : size_t(7))) << "read " << k;

    qbp::server::run::RunOutcome o;
    QStringList lines;
    ASSERT_NE(work.advance(o, lines), nullptr);
    EXPECT_EQ(o.processed, int(total));
    EXPECT_TRUE(work.complete());
    work.advance(o, lines);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(made[i].expired(), i < 6 * batch) << "loan " << i;
}
