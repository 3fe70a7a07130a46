#pragma once
#include <atomic>
#include <list>
#include <thread>
#include <utility>

// The threads that serve the control channel's clients, one per connection,
// each holding its connection (a socket, a pipe instance) until the server
// goes. Finished ones are joined and let go whenever a new one comes, so a
// long run with many short clients keeps nothing. Used by the accepting
// thread, then by the server's end once that thread has been joined.
template <class Connection>
class ClientThreads {
public:
    // Runs `serve(connection)` on a thread of its own.
    template <class Serve>
    void Add(Connection connection, Serve serve)
    {
        ReapFinished();
        Client& c = m_clients.emplace_back();
        c.connection = std::move(connection);
        c.thread = std::thread([&c, serve] {
            serve(c.connection);
            c.done = true;
        });
    }

    // `wake(connection)` ends each client's wait; then all are joined.
    template <class Wake>
    void EndAll(Wake wake)
    {
        for (Client& c : m_clients) {
            wake(c.connection);
            c.thread.join();
        }
        m_clients.clear();
    }

private:
    struct Client {
        Connection connection;
        std::thread thread;
        std::atomic<bool> done {false};
    };

    void ReapFinished()
    {
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = m_clients.erase(it);
        }
    }

    std::list<Client> m_clients;
};
