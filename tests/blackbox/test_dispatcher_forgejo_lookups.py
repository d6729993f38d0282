"""The dispatcher's two Forgejo look-ups, its own account and a commenter's permission, against
the stand-in answering as the real server does: 401 without a valid token, 403 without the
read:user scope or when the token is no repository admin, 404 for no such account, and 200 with
none, read, write, admin or owner."""

import unittest

from test_dispatcher_commanders import REFUSAL, CommandersTestCase

SWAGGER = "https://forgejo.test/api/swagger"


class OwnAccount(CommandersTestCase):
    def refused_look_up_leaves_own_comments_unfiltered(self, status, message):
        dispatcher = self.start()
        self.assertIn(f'dispatcher: could not learn own Forgejo account: Forgejo returned HTTP {status}: '
                      f'{{"message":"{message}","url":"{SWAGGER}"}}; own comments are not filtered',
                      dispatcher.lines())
        self.comment(dispatcher, 6, "/claude go", "kelbo-bot")
        self.assertEqual(self.slot_status(dispatcher), "busy")

    def test_no_valid_token(self):
        self.forgejo.login = None
        self.refused_look_up_leaves_own_comments_unfiltered(401, "token is required")

    def test_token_without_the_user_scope(self):
        self.forgejo.user_scope = False
        self.refused_look_up_leaves_own_comments_unfiltered(
            403, "token does not have at least one of required scope(s): [read:user]")


class Permissions(CommandersTestCase):
    def test_every_answer_of_the_permission_route(self):
        self.forgejo.permissions = {"w": "write", "a": "admin", "own": "owner", "r": "read"}
        self.forgejo.users = {"outsider"}
        dispatcher = self.start("--require-permission", "write")
        cases = [("w", None), ("a", None), ("own", None),
                 ("r", 'permission "read", needs write'),
                 # Not a collaborator: the server answers 200 with none, not 404.
                 ("outsider", 'permission "none", needs write'),
                 ("ghost", 'permission look-up failed: Forgejo returned HTTP 404: '
                           f'{{"message":"user does not exist [uid: 0, name: ghost]","url":"{SWAGGER}"}}')]
        for issue, (user, reason) in enumerate(cases, start=10):
            with self.subTest(user=user):
                self.comment(dispatcher, issue, "/claude go", user)
                refusals = [body for i, body in self.comments() if i == issue and body.startswith("@")]
                self.assertEqual(refusals, [REFUSAL.format(user)] if reason else [])
                if reason:
                    self.assertIn(f'dispatcher: refused /claude from "{user}" on o/r#{issue}: {reason}',
                                  dispatcher.lines())

    def test_a_token_that_is_no_repository_admin_is_refused_every_look_up(self):
        self.forgejo.permissions = {"w": "write"}
        self.forgejo.repo_admin = False
        dispatcher = self.start("--require-permission", "write")
        self.comment(dispatcher, 3, "/claude go", "w")
        self.assertEqual(self.comments(), [(3, REFUSAL.format("w"))])
        self.assertEqual(self.slot.messages(), [])
        self.assertIn('dispatcher: refused /claude from "w" on o/r#3: permission look-up failed: Forgejo returned '
                      'HTTP 403: {"message":"Only admins can query all permissions, repo admins can query all repo '
                      f'permissions, collaborators can query only their own","url":"{SWAGGER}"}}', dispatcher.lines())


if __name__ == "__main__":
    unittest.main()
