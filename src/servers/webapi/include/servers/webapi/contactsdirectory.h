#pragma once
// The company directory of the web API as tests and the demo play it: the
// department tree, the company's users by page, and the signed-in user's
// contact groups (list by kind, members, create, delete, add and remove
// members), kept in memory for the server's run. Install adds its routes
// under three paths of a WebApiServer; a test may make requests fail a
// number of times or never answer. Thread-safe: the routes run on the
// server's threads.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "servers/webapi/webapiserver.h"

namespace servers::webapi {

class ContactsDirectory {
 public:
  static constexpr const char* kDepartmentsPath = "/api/company/departments";
  static constexpr const char* kUsersPath = "/api/company/users";
  static constexpr const char* kGroupsPath = "/api/groups";

  struct User {
    int64_t id = 0;
    std::string userName;
    std::string displayName;
    int64_t depId = 0;
  };
  struct Dept {
    int64_t id = 0;
    std::string name;
    int64_t parentId = 0;  // 0 for the top department
  };
  struct Group {
    int32_t id = 0;
    std::string name;
    std::string type;  // "Collection", "Group" or "External"
    std::vector<int64_t> members;
  };
  // What a request is, for the faults: "departments", "users <page>",
  // "groups <query>", "members <id>", "create", "delete <id>",
  // "add <id>", "remove <id>".
  using Fault = std::function<std::optional<Reply>(const std::string& what)>;

  ContactsDirectory();
  ~ContactsDirectory();
  ContactsDirectory(const ContactsDirectory&) = delete;
  ContactsDirectory& operator=(const ContactsDirectory&) = delete;

  // Adds the routes; check, when set, may refuse a request (a bearer check).
  void Install(WebApiServer* server, std::function<std::optional<Reply>(const Request&)> check = {});

  // The tables. The top department is the one without a parent.
  void AddDept(const Dept& dept);
  void AddUser(const User& user);
  void AddGroup(const Group& group);
  std::vector<Group> Groups() const;
  std::vector<User> Users() const;
  // Fails or holds the requests the fault answers a reply for.
  void SetFault(Fault fault);
  // Requests seen, by their "what", in order.
  std::vector<std::string> Seen() const;

  // The reply of a failed request: resCode 0 with the message.
  static Reply Failure(const std::string& message);

 private:
  Reply Handle(const Request& r, const std::string& what, const std::function<Reply()>& answer);
  std::string DepartmentsJson() const;

  mutable std::mutex mu_;
  std::vector<Dept> depts_;
  std::vector<User> users_;
  std::vector<Group> groups_;
  int32_t nextGroupId_ = 1000;
  Fault fault_;
  std::vector<std::string> seen_;
  std::function<std::optional<Reply>(const Request&)> check_;
};

}  // namespace servers::webapi
