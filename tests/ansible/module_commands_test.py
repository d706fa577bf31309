#!/usr/bin/env python3
"""The kit module's translation, without Ansible's runner: options to the
kittool command line, and kittool's JSON to the task's result.

usage: module_commands_test.py MODULES_DIR
"""
import json
import sys
import unittest

sys.path.insert(0, sys.argv[1])
import kit  # noqa: E402

DEFAULTS = dict(src='/srv/kit', dest='/opt/tools', packages=[], all=False, lowercase=False, volumes=[],
                state='present', force=False, keep_changed=False, prefix=None, state_dir=None, kittool='kittool')


def params(**kw):
    p = dict(DEFAULTS)
    p.update(kw)
    return p


class CommandTest(unittest.TestCase):
    def test_present(self):
        self.assertEqual(kit.extract_command('/usr/bin/kittool', params(), False),
                         ['/usr/bin/kittool', 'extract', '--update', '--json', '--', '/srv/kit', '/opt/tools'])
        cmd = kit.extract_command('k', params(packages=['velk', 'volk=lib/volk'], all=True, lowercase=True,
                                              volumes=['/mnt/a', '/mnt/b.img'], force=True, state_dir='/var/r'),
                                  True)
        self.assertEqual(cmd, ['k', 'extract', '--update', '--json', '--dry-run', '--all', '-p', 'velk',
                               '-p', 'volk=lib/volk', '--lowercase', '--volumes', '/mnt/a', '--volumes', '/mnt/b.img',
                               '--overwrite=always', '--state-dir', '/var/r', '--', '/srv/kit', '/opt/tools'])

    def test_what_to_do_with_local_changes(self):
        cases = [
            (dict(), []),
            (dict(force=True), ['--overwrite=always']),
            (dict(keep_changed=True), ['--overwrite=keep']),
        ]
        for given, flags in cases:
            with self.subTest(given=given):
                cmd = kit.extract_command('k', params(**given), False)
                self.assertEqual([a for a in cmd if a.startswith('--overwrite')], flags)

    def test_names_starting_with_a_dash_stay_operands(self):
        cmd = kit.extract_command('k', params(src='-kit', dest='--all'), False)
        self.assertEqual(cmd[-3:], ['--', '-kit', '--all'])
        self.assertNotIn('--all', cmd[:-1])

    def test_absent(self):
        self.assertEqual(kit.remove_command('k', params(state='absent'), False),
                         ['k', 'remove', '--json', '--', '/opt/tools'])
        self.assertEqual(kit.remove_command('k', params(state='absent', force=True, state_dir='/r'), True),
                         ['k', 'remove', '--json', '--dry-run', '--force', '--state-dir', '/r', '--', '/opt/tools'])
        # The kit named after DEST, as kittool remove's KIT; a prefix that
        # begins with a dash stays an operand too.
        self.assertEqual(kit.remove_command('k', params(state='absent'), False, 'DEMO'),
                         ['k', 'remove', '--json', '--', '/opt/tools', 'DEMO'])
        self.assertEqual(kit.remove_command('k', params(state='absent'), False, '-X')[-3:], ['--', '/opt/tools', '-X'])

    def test_prefix_from_the_kits_listing(self):
        self.assertEqual(kit.list_command('k', params(src='-kit')), ['k', 'list', '--json', '--', '-kit'])
        cases = [
            ({'header': {'kit': 'Tools 2.1', 'volume_prefix': 'TOOLS'}}, 'TOOLS'),
            ({'header': {'volume_prefix': ''}}, None),
            ({'header': 'TOOLS'}, None),
            ({}, None),
            (None, None),
        ]
        for listing, prefix in cases:
            with self.subTest(listing=listing):
                self.assertEqual(kit.prefix_of(listing), prefix)


class ResultTest(unittest.TestCase):
    REPORT = {
        'files': [{'target': '/d/a', 'action': 'create'}, {'target': '/d/b', 'action': 'replace'},
                  {'target': '/d/c', 'action': 'unchanged'}],
        'removals': ['/d/old'],
    }

    def test_plan_sorted_by_action(self):
        lists, changed = kit.extract_result(self.REPORT)
        self.assertTrue(changed)
        self.assertEqual(lists, {'created': ['/d/a'], 'replaced': ['/d/b'], 'removed': ['/d/old'],
                                 'unchanged': ['/d/c'], 'kept': [], 'kept_copies': []})

    def test_local_changes_kept_or_copied(self):
        # Kept as they stand (keep_changed), or replaced with the user's
        # version kept as a copy (force): neither copy nor kept file is a
        # file of the kit's changed.
        report = {'files': [{'target': '/d/a', 'action': 'keep'},
                            {'target': '/d/b', 'action': 'replace', 'kept_copy': '/d/b.velk-local'},
                            {'target': '/d/c', 'action': 'unchanged'}],
                  'removals': []}
        lists, changed = kit.extract_result(report)
        self.assertEqual((lists['kept'], lists['replaced'], lists['kept_copies']), (['/d/a'], ['/d/b'], ['/d/b.velk-local']))
        self.assertTrue(changed)
        lists, changed = kit.extract_result({'files': [report['files'][0], report['files'][2]], 'removals': []})
        self.assertFalse(changed)

    def test_nothing_to_do_is_no_change(self):
        report = {'files': [{'target': '/d/c', 'action': 'unchanged'}], 'removals': [],
                  'created': 0, 'replaced': 0, 'removed': 0, 'unchanged': 1}
        self.assertFalse(kit.extract_result(report)[1])

    def test_each_file_keeps_its_own_action(self):
        # A kit without checksums: of two files, one turned out the kit's
        # bytes already; the other is still replaced.
        report = {'files': [{'target': '/d/a', 'action': 'unchanged'}, {'target': '/d/b', 'action': 'replace'}],
                  'removals': [], 'created': 0, 'replaced': 1, 'removed': 0, 'unchanged': 1}
        lists, changed = kit.extract_result(report)
        self.assertTrue(changed)
        self.assertEqual((lists['replaced'], lists['unchanged']), (['/d/b'], ['/d/a']))

    def test_diff_shows_replaced_on_both_sides(self):
        lists, _ = kit.extract_result(self.REPORT)
        diff = kit.diff_of(lists)
        self.assertEqual(diff['before'], '/d/b (as it stands)\n/d/old\n')
        self.assertEqual(diff['after'], "/d/a\n/d/b (the kit's)\n")


class ReportTest(unittest.TestCase):
    """kittool's standard output as the module reads it: its JSON of the
    expected shape, or a fault that names the first line it printed."""

    def test_output_that_is_not_the_expected_json(self):
        cases = [
            ('extract', '', 'printed nothing'),
            ('extract', '\n  \n', 'printed nothing'),
            ('extract', '\nkittool 0.9\nusage: kittool extract\n', 'not its JSON: kittool 0.9'),
            ('extract', '{"files": [', 'not its JSON: {"files": ['),
            ('extract', '[' * 100000, 'not its JSON: ' + '[' * 160 + '...'),
            ('extract', 'x' * 5000 + '\n', 'not its JSON: ' + 'x' * 160 + '...'),
            ('extract', '[1, 2]', 'another shape (the report is not an object): [1, 2]'),
            ('extract', '"done"', 'another shape (the report is not an object)'),
            ('extract', '{"removals": []}', 'the report has no "files"'),
            ('extract', '{"files": {}, "removals": []}', '"files" is not a list'),
            ('extract', '{"files": [["a"]], "removals": []}', 'an entry of "files" is not an object'),
            ('extract', '{"files": [{"target": "/d/a", "action": 1}], "removals": []}', '"action" is not a text'),
            ('extract', '{"files": [], "removals": [null]}', 'an entry of "removals" is not a text'),
            ('remove', '{"destination": "/d", "remove": "a"}', '"remove" is not a list'),
            ('installed', '{"installations": [{"prefix": "DEMO"}]}', 'has no "destination"'),
            ('list', '{"header": "DEMO"}', '"header" is not an object'),
        ]
        for command, out, says in cases:
            with self.subTest(command=command, out=out):
                report, fault = kit.read_report(command, out)
                self.assertIsNone(report)
                self.assertIn('kittool %s printed' % command, fault)
                self.assertIn(says, fault)
                self.assertNotIn('\n', fault)

    def test_the_expected_json_is_read(self):
        cases = [
            ('extract', {'files': [{'target': '/d/a', 'action': 'create', 'size': 3}], 'removals': [], 'new': 1}),
            ('remove', {'destination': '/d', 'remove': ['a'], 'kit': 'Tools'}),
            ('installed', {'installations': [], 'state_dir': '/r'}),
            ('list', {'header': {'volume_prefix': 'DEMO'}}),
        ]
        for command, value in cases:
            with self.subTest(command=command):
                self.assertEqual(kit.read_report(command, json.dumps(value, indent=2)), (value, None))


class MessageTest(unittest.TestCase):
    def test_kittool_flags_become_the_modules_options(self):
        cases = [
            ('/o/A.TXT was changed since it was installed (--overwrite=always replaces it)',
             '/o/A.TXT was changed since it was installed (force: true replaces it)'),
            ('/o/A.TXT was changed since it was installed (--force removes it)',
             '/o/A.TXT was changed since it was installed (force: true removes it)'),
            ('cannot create the state directory /x (give --state-dir DIR)',
             'cannot create the state directory /x (give state_dir DIR)'),
            ('(--overwrite=keep keeps it)', '(keep_changed: true keeps it)'),
            # Names that only hold a flag's letters stay as they are.
            ('/o/--force/A.TXT exists', '/o/--force/A.TXT exists'),
            ('/o/a--all exists; --volumes-x', '/o/a--all exists; --volumes-x'),
            ('give --force.', 'give force: true.'),
            ('/o/--force.txt exists', '/o/--force.txt exists'),
            ('--all, or -p NAME', 'all: true, or -p NAME'),
        ]
        for kittool_says, module_says in cases:
            with self.subTest(kittool_says):
                self.assertEqual(kit.in_module_words(kittool_says), module_says)


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'])
