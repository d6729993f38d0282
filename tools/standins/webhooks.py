"""The stand-in Forgejo's webhook sender: payloads shaped as Forgejo writes them, signed and sent
as Forgejo sends them, to a URL on 127.0.0.1 only.

Shapes follow Forgejo's modules/structs (hook.go, issue.go, issue_comment.go, pull.go, repo.go,
user.go, action.go); the headers and the signature services/webhook/deliver.go and
services/webhook/shared/payloader.go (AddDefaultHeaders); the form content type
services/webhook/default.go. The body is Go's json.MarshalIndent with two spaces, which writes
<, > and & (and U+2028, U+2029) as \\u escapes.

Run alone:  python3 -m standins webhook --url URL [--secret S] comment ISSUE TEXT [--user U]
"""

import argparse
import hashlib
import hmac
import http.client
import json
import sys
import urllib.parse
import uuid

ZERO_TIME = "0001-01-01T00:00:00Z"
CREATED = "2026-12-18T09:00:00Z"

# modules/webhook/type.go: HookEventType.Event(), the X-Forgejo-Event header of each type.
EVENT_OF_TYPE = {
    "issues": "issues", "issue_assign": "issues", "issue_label": "issues",
    "issue_milestone": "issues", "pull_request": "pull_request",
    "pull_request_assign": "pull_request", "pull_request_label": "pull_request",
    "pull_request_milestone": "pull_request", "pull_request_sync": "pull_request",
    "pull_request_review_request": "pull_request", "issue_comment": "issue_comment",
    "pull_request_comment": "issue_comment", "pull_request_review_approved": "pull_request_approved",
    "pull_request_review_rejected": "pull_request_rejected",
    "pull_request_review_comment": "pull_request_comment",
}


def marshal_indent(payload):
    """Go's json.MarshalIndent(payload, "", "  ") with its default HTML escaping."""
    text = json.dumps(payload, indent=2, ensure_ascii=False)
    for char, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                         ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(char, escape)
    return text.encode()


def signature(secret, body):
    """X-Forgejo-Signature: lower-case hex HMAC-SHA256 of the JSON text; empty without a secret."""
    if not secret:
        return ""
    return hmac.new(secret.encode(), body, hashlib.sha256).hexdigest()


def user(login, user_id=1):
    return {
        "id": user_id, "login": login, "login_name": "", "source_id": 0, "full_name": "",
        "email": f"{login}@noreply.localhost", "avatar_url": "", "html_url": "", "language": "",
        "is_admin": False, "last_login": ZERO_TIME, "created": CREATED, "restricted": False,
        "active": False, "prohibit_login": False, "location": "", "pronouns": "", "website": "",
        "description": "", "visibility": "public", "followers_count": 0, "following_count": 0,
        "starred_repos_count": 0, "username": login,
    }


def repository(full_name="olvenbrook/kelbo"):
    owner, name = full_name.split("/", 1)
    base = f"http://127.0.0.1:3000/{full_name}"
    return {
        "id": 1, "owner": user(owner), "name": name, "full_name": full_name, "description": "",
        "empty": False, "private": True, "fork": False, "template": False, "parent": None,
        "mirror": False, "size": 1024, "language": "", "languages_url": "", "html_url": base,
        "url": "", "link": "", "ssh_url": "", "clone_url": base + ".git", "original_url": "",
        "website": "", "stars_count": 0, "forks_count": 0, "watchers_count": 1,
        "open_issues_count": 3, "open_pr_counter": 1, "release_counter": 0,
        "default_branch": "main", "archived": False, "created_at": CREATED, "updated_at": CREATED,
        "archived_at": "1970-01-01T00:00:00Z",
        "permissions": {"admin": True, "push": True, "pull": True}, "has_issues": True,
        "internal_tracker": {"enable_time_tracker": True,
                             "allow_only_contributors_to_track_time": True,
                             "enable_issue_dependencies": True},
        "has_wiki": True, "has_wiki_contents": False, "wiki_ssh_url": "", "wiki_clone_url": "",
        "globally_editable_wiki": False, "has_pull_requests": True, "has_projects": True,
        "has_releases": True, "has_packages": True, "has_actions": True,
        "ignore_whitespace_conflicts": False, "allow_merge_commits": True, "allow_rebase": True,
        "allow_rebase_explicit": True, "allow_squash_merge": True,
        "allow_fast_forward_only_merge": True, "allow_rebase_update": True,
        "default_delete_branch_after_merge": False, "default_merge_style": "merge",
        "default_allow_maintainer_edit": False, "default_update_style": "merge",
        "avatar_url": "", "internal": False, "mirror_interval": "", "object_format_name": "sha1",
        "mirror_updated": ZERO_TIME, "repo_transfer": None, "topics": None,
    }


def issue(number, title, full_name="olvenbrook/kelbo", author="ana", is_pull=False):
    base = f"http://127.0.0.1:3000/{full_name}"
    kind = "pulls" if is_pull else "issues"
    owner, name = full_name.split("/", 1)
    return {
        "id": 1000 + number, "url": f"{base}/api/v1/repos/{full_name}/issues/{number}",
        "html_url": f"{base}/{kind}/{number}", "number": number, "user": user(author, 2),
        "original_author": "", "original_author_id": 0, "title": title, "body": "",
        "ref": "", "assets": [], "labels": [], "milestone": None, "assignee": None,
        "assignees": None, "state": "open", "is_locked": False, "comments": 1,
        "created_at": CREATED, "updated_at": CREATED, "closed_at": None, "due_date": None,
        "pull_request": ({"merged": False, "merged_at": None, "draft": False,
                          "html_url": f"{base}/pulls/{number}"} if is_pull else None),
        "repository": {"id": 1, "name": name, "owner": owner, "full_name": full_name},
        "pin_order": 0,
    }


def comment(comment_id, body, login, number, full_name="olvenbrook/kelbo", is_pull=False):
    base = f"http://127.0.0.1:3000/{full_name}"
    page = f"{base}/{'pulls' if is_pull else 'issues'}/{number}"
    return {
        "id": comment_id, "html_url": f"{page}#issuecomment-{comment_id}",
        "pull_request_url": page if is_pull else "", "issue_url": "" if is_pull else page,
        "user": user(login, 3), "original_author": "", "original_author_id": 0, "body": body,
        "assets": [], "created_at": CREATED, "updated_at": CREATED,
    }


def pull_request(number, title, merged=False, state="open", head="feature",
                 full_name="olvenbrook/kelbo"):
    base = f"http://127.0.0.1:3000/{full_name}"
    return {
        "id": 2000 + number, "url": f"{base}/pulls/{number}", "number": number,
        "user": user("ana", 2), "title": title, "body": "", "labels": [], "milestone": None,
        "assignee": None, "assignees": None, "requested_reviewers": None,
        "requested_reviewers_teams": None, "state": state, "draft": False, "is_locked": False,
        "comments": 0, "review_comments": 0, "additions": 1, "deletions": 0, "changed_files": 1,
        "html_url": f"{base}/pulls/{number}", "diff_url": f"{base}/pulls/{number}.diff",
        "patch_url": f"{base}/pulls/{number}.patch", "mergeable": True, "merged": merged,
        "merged_at": CREATED if merged else None,
        "merge_commit_sha": "c0ffee" * 6 + "c0ff" if merged else None,
        "merged_by": user("ana", 2) if merged else None, "allow_maintainer_edit": False,
        "base": {"label": "main", "ref": "main", "sha": "a" * 40, "repo_id": 1,
                 "repo": repository(full_name)},
        "head": {"label": head, "ref": head, "sha": "b" * 40, "repo_id": 1,
                 "repo": repository(full_name)},
        "merge_base": "a" * 40, "due_date": None, "created_at": CREATED, "updated_at": CREATED,
        "closed_at": CREATED if state == "closed" else None, "pin_order": 0, "flow": 0,
    }


def comment_payload(action, number, body, login="ana", comment_id=7001, title=None,
                    full_name="olvenbrook/kelbo", is_pull=False, previous_body=None):
    """IssueCommentPayload (hook.go); action is created, edited or deleted."""
    payload = {
        "action": action,
        "issue": issue(number, title or f"Issue {number}", full_name, is_pull=is_pull),
    }
    if is_pull:
        payload["pull_request"] = pull_request(number, title or f"Issue {number}",
                                               full_name=full_name)
    payload["comment"] = comment(comment_id, body, login, number, full_name, is_pull)
    if action == "edited":
        payload["changes"] = {"body": {"from": previous_body if previous_body is not None
                                       else body}}
    payload.update({"repository": repository(full_name), "sender": user(login, 3),
                    "is_pull": is_pull})
    return payload


def pull_request_payload(action, number, title="Fix it", merged=False,
                         full_name="olvenbrook/kelbo", sender="ana"):
    """PullRequestPayload (hook.go); a merge and a plain close both arrive as "closed"."""
    state = "closed" if action == "closed" else "open"
    return {
        "action": action, "number": number,
        "pull_request": pull_request(number, title, merged, state, full_name=full_name),
        "requested_reviewer": None, "repository": repository(full_name),
        "sender": user(sender, 2), "commit_id": "", "review": None,
    }


def action_run(status, prettyref="main", run_id=501, full_name="olvenbrook/kelbo"):
    """ActionRun (action.go), as services/convert/action.go fills it."""
    return {
        "id": run_id, "title": "CI", "repository": repository(full_name),
        "workflow_id": "ci.yml", "index_in_repo": run_id - 500, "trigger_user": user("ana", 2),
        "ScheduleID": 0, "prettyref": prettyref, "is_ref_deleted": False,
        "commit_sha": "b" * 40, "is_fork_pull_request": False, "need_approval": False,
        "approved_by": 0, "event": "push", "event_payload": "{}", "trigger_event": "push",
        "status": status, "started": CREATED, "stopped": CREATED, "created": CREATED,
        "updated": CREATED, "duration": 61000000000, "html_url": "",
    }


def action_payload(event_type, prettyref="main", full_name="olvenbrook/kelbo"):
    """ActionPayload (hook.go) for action_run_success, _failure or _recover."""
    status = "failure" if event_type == "action_run_failure" else "success"
    prior = "running"
    payload = {"action": event_type.removeprefix("action_run_"),
               "run": action_run(status, prettyref, full_name=full_name), "prior_status": prior}
    if event_type == "action_run_recover":
        payload["last_run"] = action_run("failure", prettyref, run_id=500, full_name=full_name)
    return payload


def headers_for(event_type, body, secret, delivery):
    """AddDefaultHeaders: the X-Forgejo-* headers and their X-Gitea-*, X-Gogs-* copies."""
    event = EVENT_OF_TYPE.get(event_type, event_type)
    signed = signature(secret, body)
    sha1 = hmac.new(secret.encode(), body, hashlib.sha1).hexdigest() if secret else ""
    headers = {}
    for prefix in ("X-Forgejo", "X-Gitea", "X-Gogs"):
        headers.update({f"{prefix}-Delivery": delivery, f"{prefix}-Event": event,
                        f"{prefix}-Event-Type": event_type, f"{prefix}-Signature": signed})
    headers.update({"X-Hub-Signature": f"sha1={sha1}", "X-Hub-Signature-256": f"sha256={signed}",
                    "X-GitHub-Delivery": delivery, "X-GitHub-Event": event,
                    "X-GitHub-Event-Type": event_type})
    return headers


def send(url, event_type, payload, secret=None, delivery=None, form=False, timeout=30):
    """Sends one webhook as Forgejo does, to the port and path of url on 127.0.0.1.

    payload is a dict (marshalled here) or bytes (sent as they are). Returns (status, body text).
    """
    body = payload if isinstance(payload, bytes) else marshal_indent(payload)
    headers = headers_for(event_type, body, secret, delivery or str(uuid.uuid4()))
    if form:
        sent = urllib.parse.urlencode({"payload": body.decode()}).encode()
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    else:
        sent = body
        headers["Content-Type"] = "application/json"
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection("127.0.0.1", parts.port or 80, timeout=timeout)
    try:
        connection.request("POST", parts.path or "/", body=sent, headers=headers)
        response = connection.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True, help="the relay's webhook URL (…/forgejo)")
    parser.add_argument("--secret", default="", help="the webhook's secret")
    parser.add_argument("--repo", default="olvenbrook/kelbo")
    sub = parser.add_subparsers(dest="kind", required=True)
    said = sub.add_parser("comment", help="a comment created on an issue")
    said.add_argument("issue", type=int)
    said.add_argument("text")
    said.add_argument("--user", default="ana")
    said.add_argument("--id", type=int, default=0, help="comment id (default: from the issue)")
    args = parser.parse_args()
    payload = comment_payload("created", args.issue, args.text, login=args.user,
                              comment_id=args.id or uuid.uuid4().int % 10**6,
                              full_name=args.repo)
    status, reply = send(args.url, "issue_comment", payload, secret=args.secret)
    print(f"webhook issue_comment #{args.issue}: HTTP {status} {reply.strip()}")
    return 0 if status < 300 else 1
