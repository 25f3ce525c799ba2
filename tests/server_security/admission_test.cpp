// The admission of calls on its own: the shares of users, sessions and
// addresses, the line and its refusals, the spacing of calls without a login.

#include "server/session/admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using qbp::server::config::SecuritySettings;
using qbp::server::session::Admission;
using qbp::server::session::Caller;

namespace {

const Caller Hostile{QStringLiteral("10.0.0.1"), QStringLiteral("HOSTIL"), 1};
const Caller HostileElsewhere{QStringLiteral("10.0.0.1"), QStringLiteral("HOSTIL"), 2};
const Caller Honest{QStringLiteral("10.0.0.2"), QStringLiteral("HONESTO"), 3};

// An admission whose jobs run until let go (or end at once), with what
// became of each.
class Jobs
{
public:
    enum class State { Waiting, Running, Done, Refused };

    explicit Jobs(const SecuritySettings &limits) : m_admission(std::make_unique<Admission>(limits)) {}
    ~Jobs()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_releaseAll = true;
        }
        m_changed.notify_all();
        m_admission->stop();
        m_admission.reset();
    }

    Admission &admission() { return *m_admission; }

    int submit(const Caller &caller, bool read = false, bool holds = true)
    {
        int id = 0;
        {
            const std::lock_guard lock(m_mutex);
            id = int(m_states.size());
            m_states.push_back(State::Waiting);
            m_why.emplace_back();
        }
        Admission::Job job;
        job.caller = caller;
        job.read = read;
        job.run = [this, id, caller, read, holds] {
            {
                std::unique_lock lock(m_mutex);
                m_states[id] = State::Running;
                m_changed.notify_all();
                if (holds)
                    m_changed.wait(lock, [&] { return m_releaseAll || m_released.count(id); });
                m_states[id] = State::Done;
                m_changed.notify_all();
            }
            m_admission->ended(caller, read);
        };
        job.refuse = [this, id](const QString &why) {
            const std::lock_guard lock(m_mutex);
            m_states[id] = State::Refused;
            m_why[id] = why;
            m_changed.notify_all();
        };
        m_admission->submit(std::move(job));
        return id;
    }

    void release(int id)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released.insert({id, true});
        }
        m_changed.notify_all();
    }

    // Waits (a generous while) for the job to reach `state`.
    bool reaches(int id, State state)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_states[id] == state; });
    }
    State state(int id)
    {
        const std::lock_guard lock(m_mutex);
        return m_states[id];
    }
    QString why(int id)
    {
        const std::lock_guard lock(m_mutex);
        return m_why[id];
    }
    int running(const QString &user)
    {
        const std::lock_guard lock(m_mutex);
        int n = 0;
        for (size_t i = 0; i < m_states.size(); ++i)
            n += m_states[i] == State::Running && m_users.count(int(i)) && m_users[int(i)] == user;
        return n;
    }
    int submitFor(const Caller &caller, bool read = false)
    {
        const int id = submit(caller, read);
        const std::lock_guard lock(m_mutex);
        m_users[id] = caller.user;
        return id;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<State> m_states;
    std::vector<QString> m_why;
    std::map<int, bool> m_released;
    std::map<int, QString> m_users;
    bool m_releaseAll = false;
    std::unique_ptr<Admission> m_admission;
};

SecuritySettings limits(int workers, int perUser, int perSession, int queued, int waitSeconds)
{
    SecuritySettings s;
    s.maxConcurrentCalls = workers;
    s.callsPerUser = perUser;
    s.callsPerSession = perSession;
    s.queuedCalls = queued;
    s.queueWaitSeconds = waitSeconds;
    return s;
}

using State = Jobs::State;

// A flooding user holds its share and no more, even with workers free; the
// other user's call starts at once.
TEST(Admission, AFloodingUserHoldsItsShareAndTheOtherIsServed)
{
    Jobs jobs(limits(4, 2, 8, 100, 30));
    std::vector<int> flood;
    for (int i = 0; i < 10; ++i)
        flood.push_back(jobs.submitFor(i % 2 ? Hostile : HostileElsewhere));
    ASSERT_TRUE(jobs.reaches(flood[0], State::Running));
    ASSERT_TRUE(jobs.reaches(flood[1], State::Running));
    const int honest = jobs.submitFor(Honest);
    ASSERT_TRUE(jobs.reaches(honest, State::Running)) << "the honest call waited behind the flood";
    EXPECT_EQ(jobs.running(QStringLiteral("HOSTIL")), 2);
    // One of the flood ends: the next of the flood takes its place, no more.
    jobs.release(flood[0]);
    ASSERT_TRUE(jobs.reaches(flood[2], State::Running));
    EXPECT_EQ(jobs.running(QStringLiteral("HOSTIL")), 2);
    EXPECT_EQ(jobs.state(flood[3]), State::Waiting);
}

// A session's calls and reads, and a user's reads, wait for their own.
TEST(Admission, ASessionsCallsAndAUsersReadsWaitTheirTurn)
{
    SecuritySettings s = limits(8, 8, 1, 100, 30);
    s.readsPerUser = 1;
    Jobs jobs(s);
    const int call = jobs.submitFor(Hostile);
    ASSERT_TRUE(jobs.reaches(call, State::Running));
    const int sameSession = jobs.submitFor(Hostile);
    const int read = jobs.submitFor(HostileElsewhere, true);
    ASSERT_TRUE(jobs.reaches(read, State::Running));
    const int secondRead = jobs.submitFor(Honest, true); // another user's read is its own
    ASSERT_TRUE(jobs.reaches(secondRead, State::Running));
    const int thirdRead = jobs.submitFor(HostileElsewhere, true);
    EXPECT_EQ(jobs.state(sameSession), State::Waiting);
    EXPECT_EQ(jobs.state(thirdRead), State::Waiting);
    jobs.release(call);
    EXPECT_TRUE(jobs.reaches(sameSession, State::Running));
    EXPECT_EQ(jobs.state(thirdRead), State::Waiting);
    jobs.release(read);
    EXPECT_TRUE(jobs.reaches(thirdRead, State::Running));
}

// Past the workers, calls wait in a bounded line a bounded time; what
// cannot wait is refused at once; every refusal says why, in Spanish.
TEST(Admission, TheLineIsBoundedInLengthAndTime)
{
    Jobs jobs(limits(1, 8, 8, 2, 1));
    const int busy = jobs.submitFor(Hostile);
    ASSERT_TRUE(jobs.reaches(busy, State::Running));
    const int first = jobs.submitFor(Honest), second = jobs.submitFor(HostileElsewhere);
    const int third = jobs.submitFor({QStringLiteral("10.0.0.3"), QStringLiteral("TERCERO"), 4});
    EXPECT_EQ(jobs.state(third), State::Refused);
    EXPECT_EQ(jobs.why(third), QStringLiteral("El servidor de aplicaciones está ocupado: 2 llamadas esperan ya su turno;"
                                              " inténtelo de nuevo en un momento"));
    for (int id : {first, second}) {
        ASSERT_TRUE(jobs.reaches(id, State::Refused));
        EXPECT_EQ(jobs.why(id), QStringLiteral("El servidor de aplicaciones está ocupado: la llamada esperó 1 segundo su"
                                               " turno sin ser atendida; inténtelo de nuevo en un momento"));
    }
    jobs.release(busy);
    const int later = jobs.submitFor(Honest);
    EXPECT_TRUE(jobs.reaches(later, State::Running));
}

// One caller fills at most half the line: its calls past that are refused
// at once, while another caller's still wait their turn, and go first once
// the flood has had its turn.
TEST(Admission, OneCallerFillsAtMostHalfTheLineAndTakesTurns)
{
    Jobs jobs(limits(1, 8, 8, 4, 30));
    const int busy = jobs.submitFor(Hostile);
    ASSERT_TRUE(jobs.reaches(busy, State::Running));
    std::vector<int> flood;
    for (int i = 0; i < 3; ++i)
        flood.push_back(jobs.submitFor(i % 2 ? Hostile : HostileElsewhere));
    EXPECT_EQ(jobs.state(flood[0]), State::Waiting);
    EXPECT_EQ(jobs.state(flood[1]), State::Waiting);
    EXPECT_EQ(jobs.state(flood[2]), State::Refused);
    EXPECT_EQ(jobs.why(flood[2]), QStringLiteral("El usuario HOSTIL tiene ya 2 llamadas esperando su turno en el servidor de"
                                                 " aplicaciones; espere a que terminen"));
    const int other = jobs.submitFor(Honest);
    EXPECT_EQ(jobs.state(other), State::Waiting);
    jobs.release(busy);
    EXPECT_TRUE(jobs.reaches(other, State::Running)) << "the flood's earlier calls went first";
    EXPECT_EQ(jobs.state(flood[0]), State::Waiting);
    jobs.release(other);
    EXPECT_TRUE(jobs.reaches(flood[0], State::Running));
}

// Calls without a login: ten seconds' worth at once, then spaced at the
// rate while the wait fits the line's; beyond, refused. Another address and
// a logged-in user are not held by them.
TEST(Admission, CallsWithoutALoginAreSpacedPerAddress)
{
    SecuritySettings s = limits(4, 100, 100, 100, 2);
    s.preLoginCallsPerSecond = 1;
    Jobs jobs(s);
    const Caller flooder{QStringLiteral("10.0.0.9"), {}, 0};
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(jobs.reaches(jobs.submit(flooder, false, false), State::Done)) << i;
    const int spaced = jobs.submit(flooder, false, false);
    const int spacedMore = jobs.submit(flooder, false, false);
    EXPECT_EQ(jobs.state(spacedMore), State::Waiting) << "a wait of two seconds fits the line's";
    const int beyond = jobs.submit(flooder, false, false);
    EXPECT_EQ(jobs.state(beyond), State::Refused);
    EXPECT_EQ(jobs.why(beyond), QStringLiteral("Demasiadas llamadas sin sesión iniciada desde la dirección 10.0.0.9 (más de 1"
                                               " por segundo); inténtelo de nuevo en un momento"));
    EXPECT_TRUE(jobs.reaches(jobs.submit({QStringLiteral("10.0.0.8"), {}, 0}, false, false), State::Done));
    EXPECT_TRUE(jobs.reaches(jobs.submit({flooder.address, QStringLiteral("USUARIO"), 7}, false, false), State::Done));
    EXPECT_TRUE(jobs.reaches(spaced, State::Done));
    EXPECT_TRUE(jobs.reaches(spacedMore, State::Done));
}

// A call is counted for a session only with that session's credential.
TEST(Admission, OnlyTheCredentialNamesItsSession)
{
    Admission admission(limits(1, 1, 1, 1, 1));
    admission.remember(QStringLiteral("secreto-1"), QStringLiteral("PRUEBA"), 42);
    const Caller known = admission.identify(QStringLiteral("secreto-1"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(known.user, QStringLiteral("PRUEBA"));
    EXPECT_EQ(known.session, 42);
    for (const QString &other : {QStringLiteral("secreto-2"), QString()}) {
        const Caller unknown = admission.identify(other, QStringLiteral("10.0.0.1"));
        EXPECT_FALSE(unknown.loggedIn());
        EXPECT_EQ(unknown.address, QStringLiteral("10.0.0.1"));
    }
    admission.forget(QStringLiteral("secreto-1"));
    EXPECT_FALSE(admission.identify(QStringLiteral("secreto-1"), QStringLiteral("10.0.0.1")).loggedIn());
}

} // namespace
