#!/usr/bin/env python3
"""The kit module's translation, without Ansible's runner: options to the
kittool command line, and kittool's JSON to the task's result.

usage: module_commands_test.py MODULES_DIR
"""
import sys
import unittest

sys.path.insert(0, sys.argv[1])
import kit  # noqa: E402

DEFAULTS = dict(src='/srv/kit', dest='/opt/tools', packages=[], all=False, lowercase=False, volumes=[],
                state='present', force=False, prefix=None, state_dir=None, kittool='kittool')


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
                                 'unchanged': ['/d/c']})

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


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'])
