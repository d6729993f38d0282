// lanIP against real interfaces: each case builds a private network namespace with `ip`,
// runs lanIP in a child process moved into it, and deletes the namespace again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/lan_address.hpp"

namespace kelbo::net {
namespace {

bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class NetworkNamespace {
 public:
  NetworkNamespace() {
    std::random_device seed;
    name_ = "kelbo-test-" + std::to_string(::getpid()) + "-" + std::to_string(seed() % 1000000);
    created_ = runQuietly("ip netns add " + name_);
  }
  ~NetworkNamespace() {
    if (created_) runQuietly("ip netns delete " + name_);
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  [[nodiscard]] bool created() const { return created_; }

  // Runs `ip <arguments>` inside the namespace.
  [[nodiscard]] bool ip(const std::string& arguments) const {
    return runQuietly("ip -n " + name_ + " " + arguments);
  }

  // lanIP's answer (the address or the error message) as seen from inside the namespace.
  [[nodiscard]] std::string lanIPInside() const {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      const int handle = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      std::string answer = "setns failed";
      if (handle >= 0 && ::setns(handle, CLONE_NEWNET) == 0) {
        const auto picked = lanIP();
        answer = picked.ok() ? *picked : picked.error().message();
      }
      const ssize_t written = ::write(pipe_ends[1], answer.data(), answer.size());
      std::_Exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
  }

 private:
  std::string name_;
  bool created_ = false;
};

class LanIPInNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    if (!runQuietly("ip -V")) GTEST_SKIP() << "needs the ip command";
    namespace_ = std::make_unique<NetworkNamespace>();
    if (!namespace_->created()) GTEST_SKIP() << "cannot create a network namespace here";
    ASSERT_TRUE(namespace_->ip("link set lo up"));
  }

  // Adds a veth pair whose peer stays down and without addresses.
  void addVeth(const std::string& name) {
    ASSERT_TRUE(namespace_->ip("link add " + name + " type veth peer name " + name + "p"));
  }

  void run(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) ASSERT_TRUE(namespace_->ip(command)) << command;
  }

  std::unique_ptr<NetworkNamespace> namespace_;
};

TEST_F(LanIPInNamespaceTest, OnlyLoopbackAndIpv6GivesTheError) {
  addVeth("en0");
  run({"-6 addr add 2001:db8::7/64 dev en0 nodad", "addr add 10.0.0.8/8 dev lo",
       "link set en0 up"});
  EXPECT_EQ(namespace_->lanIPInside(), "no non-loopback IPv4 address found");
}

TEST_F(LanIPInNamespaceTest, SkipsTheDownInterfaceAndTheIpv6AddressBeforeTheIpv4One) {
  addVeth("en0");
  addVeth("en1");
  // en1 is up but without carrier (its peer is down): only the up flag counts.
  run({"addr add 10.0.0.7/24 dev en0", "-6 addr add 2001:db8::20/64 dev en1 nodad",
       "addr add 192.168.1.20/24 dev en1", "link set en1 up"});
  EXPECT_EQ(namespace_->lanIPInside(), "192.168.1.20");
}

TEST_F(LanIPInNamespaceTest, KeepsALinkLocalAddress) {
  addVeth("en0");
  run({"addr add 169.254.7.8/16 dev en0", "link set en0 up"});
  EXPECT_EQ(namespace_->lanIPInside(), "169.254.7.8");
}

TEST_F(LanIPInNamespaceTest, TheFirstInterfaceWinsWhateverOrderAddressesWereAdded) {
  addVeth("en0");
  addVeth("en1");
  // The later interface gets its address first; a labelled address still belongs to en0.
  run({"addr add 192.168.9.9/24 dev en1", "addr add 10.1.1.1/24 dev en0 label en0:alias",
       "link set en0 up", "link set en1 up"});
  EXPECT_EQ(namespace_->lanIPInside(), "10.1.1.1");
}

TEST_F(LanIPInNamespaceTest, UsesABridgeLikeAnyOtherInterface) {
  run({"link add br0 type bridge", "addr add 172.20.0.1/16 dev br0", "link set br0 up"});
  EXPECT_EQ(namespace_->lanIPInside(), "172.20.0.1");
}

}  // namespace
}  // namespace kelbo::net
