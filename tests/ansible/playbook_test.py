#!/usr/bin/env python3
"""velk.kits.kit through the real ansible-playbook: three hosts on the local
connection, each with its own kit copy, DEST and receipts folder, and the
real kittool doing the work. The play is the one the README shows: the kit
copied to the host with ansible.builtin.copy, then installed. Each host's
kit is there already (copied by an earlier run), so that --check on a fresh
DEST has a kit to plan with; the copy, whose file-by-file checks cost
seconds, runs where it is part of what is tested (kit_copy).

usage: playbook_test.py ANSIBLE_PLAYBOOK COLLECTIONS_PATH KITTOOL MAKE_KIT
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PLAYBOOK, COLLECTIONS, KITTOOL, MAKE_KIT = sys.argv[1:5]
HOSTS = ['alpha', 'bravo', 'charlie']

PLAY = """
- hosts: all
  gather_facts: false
  tasks:
    - name: the kit copied to the host
      ansible.builtin.copy:
        src: "{{ kit_source }}/"
        dest: "{{ kit_src }}/"
      when: kit_copy | default(false) | bool
    - name: the kit
      velk.kits.kit:
        src: "{{ kit_src | default(omit, true) }}"
        prefix: "{{ kit_prefix | default(omit) }}"
        dest: "{{ kit_dest }}"
        state_dir: "{{ kit_receipts }}"
        kittool: "{{ kittool }}"
        state: "{{ kit_state | default('present') }}"
        force: "{{ kit_force | default(false) }}"
"""


def tree(path):
    """Every entry below path: its type, mode and, for a file, its SHA-256."""
    out = {}
    if not os.path.isdir(path):
        return out
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(root, name)
            st = os.lstat(full)
            rel = os.path.relpath(full, path)
            if name in files:
                with open(full, 'rb') as f:
                    out[rel] = ('file', st.st_mode, hashlib.sha256(f.read()).hexdigest())
            else:
                out[rel] = ('dir', st.st_mode)
    return out


# A second kit for the same DEST, beside the demo kit and sharing no file
# with it.
EXTRA_KIT = """type Extra
licensee Tester
kit Extra tools 1.0
prefix XTRA
package extra /extra yes
file extra-src/TOOL.TXT
file extra-src/TOOL.CFG
"""


def build_extra_kit(work):
    src = os.path.join(work, 'extra-src')
    os.makedirs(src)
    for name, text in (('TOOL.TXT', 'a tool\n'), ('TOOL.CFG', 'level=1\n')):
        with open(os.path.join(src, name), 'w') as f:
            f.write(text)
    with open(os.path.join(work, 'extra.txt'), 'w') as f:
        f.write(EXTRA_KIT)
    out = os.path.join(work, 'extra')
    subprocess.run([KITTOOL, 'build', '--no-sync', '-o', out, os.path.join(work, 'extra.txt')], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def tree_without(entries, top):
    """The entries of tree() but those at or below the folder top."""
    return {k: v for k, v in entries.items() if k != top and not k.startswith(top + os.sep)}


class Hosts:
    """A temporary world of three hosts and the kit made by kittool build."""

    def __init__(self, master_kit, kittools=None):
        """kittools: the kittool program of each host, by name, where it is
        not the real one."""
        kittools = kittools or {}
        self.top = tempfile.mkdtemp(prefix='kit-ansible-')
        self.master_kit = master_kit
        with open(os.path.join(self.top, 'play.yml'), 'w') as f:
            f.write(PLAY)
        lines = ['[all]']
        for h in HOSTS:
            base = os.path.join(self.top, h)
            shutil.copytree(master_kit, os.path.join(base, 'kit-source'))
            shutil.copytree(master_kit, os.path.join(base, 'kit'))
            os.makedirs(os.path.join(base, 'receipts'))
            lines.append('%s ansible_connection=local ansible_python_interpreter=%s kittool=%s '
                         'kit_source=%s kit_src=%s kit_dest=%s kit_receipts=%s' % (
                             h, sys.executable, kittools.get(h, KITTOOL), os.path.join(base, 'kit-source'),
                             os.path.join(base, 'kit'),
                             os.path.join(base, 'dest'), os.path.join(base, 'receipts')))
        with open(os.path.join(self.top, 'hosts.ini'), 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def dest(self, host):
        return os.path.join(self.top, host, 'dest')

    def kit_source(self, host):
        return os.path.join(self.top, host, 'kit-source')

    def receipts(self, host):
        """The receipts in the host's state folder, by the kit's prefix."""
        folder = os.path.join(self.top, host, 'receipts')
        found = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name)) as f:
                found[json.load(f)['kit']['prefix']] = name
        return found

    def run(self, *args, umask=0o022, extra=None):
        """ansible-playbook with the json callback: (per-host stats of the
        play, per-host results of the kit task, the process)."""
        cmd = [PLAYBOOK, '-i', os.path.join(self.top, 'hosts.ini'), os.path.join(self.top, 'play.yml')]
        cmd += list(args)
        if extra:
            cmd += ['-e', json.dumps(extra)]
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, ANSIBLE_STDOUT_CALLBACK='json',
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.top, 'tmp-local'),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.top, 'tmp-remote'),
                   ANSIBLE_HOST_KEY_CHECKING='False', ANSIBLE_NOCOLOR='1', ANSIBLE_RETRY_FILES_ENABLED='False',
                   ANSIBLE_FORKS='3', HOME=os.path.join(self.top, 'home'))
        proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              preexec_fn=lambda: os.umask(umask), timeout=120)
        try:
            report = json.loads(proc.stdout)
        except ValueError:
            raise AssertionError('ansible-playbook printed no JSON (status %d):\n%s\n%s' %
                                 (proc.returncode, proc.stdout, proc.stderr))
        results = report['plays'][0]['tasks'][-1]['hosts']
        return report['stats'], results, proc

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


class PlaybookTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='kit-ansible-kit-')
        cls.kit = os.path.join(cls.work, 'kit')
        subprocess.run(['bash', MAKE_KIT, KITTOOL, cls.kit], check=True, stdout=subprocess.DEVNULL)
        cls.extra_kit = build_extra_kit(cls.work)
        # The same kit as an old one comes, without SHA256.SUM.
        cls.bare_kit = os.path.join(cls.work, 'bare')
        shutil.copytree(cls.kit, cls.bare_kit)
        os.remove(os.path.join(cls.bare_kit, 'SHA256.SUM'))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.hosts = Hosts(self.kit)
        self.addCleanup(self.hosts.close)

    def installed_files(self, host):
        return sorted(k for k, v in tree(self.hosts.dest(host)).items() if v[0] == 'file')

    def assert_all_changed(self, stats, results, changed):
        """No host failed; the kit task changed every host, or the whole
        play (the copy too) changed none."""
        for h in HOSTS:
            self.assertEqual(stats[h]['failures'], 0, results[h].get('msg'))
            if changed:
                self.assertTrue(results[h]['changed'], h)
            else:
                self.assertEqual((stats[h]['changed'], results[h]['changed']), (0, False), (h, results[h].get('msg')))

    def test_second_run_changes_nothing_under_either_umask(self):
        for umask in (0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                hosts = Hosts(self.kit)
                self.addCleanup(hosts.close)
                stats, results, _ = hosts.run(umask=umask, extra={'kit_copy': True})
                self.assert_all_changed(stats, results, True)
                for h in HOSTS:
                    self.assertTrue(results[h]['created'])
                    self.assertEqual(results[h]['replaced'] + results[h]['removed'], [])
                    self.assertEqual(results[h]['dest'], hosts.dest(h))
                before = {h: tree(hosts.dest(h)) for h in HOSTS}
                stats, results, _ = hosts.run(umask=umask, extra={'kit_copy': True})
                self.assert_all_changed(stats, results, False)
                for h in HOSTS:
                    self.assertEqual(results[h]['created'] + results[h]['replaced'] + results[h]['removed'], [])
                    self.assertEqual(sorted(os.path.relpath(p, hosts.dest(h)) for p in results[h]['unchanged']),
                                     sorted(k for k, v in before[h].items() if v[0] == 'file'))
                    self.assertEqual(tree(hosts.dest(h)), before[h])
                # A run under the other umask finds the same bytes: no change either.
                stats, results, _ = hosts.run(umask=0o077 if umask == 0o022 else 0o022)
                self.assert_all_changed(stats, results, False)

    def test_a_file_edited_on_one_host(self):
        self.hosts.run()
        victim = os.path.join(self.hosts.dest('bravo'), self.installed_files('bravo')[0])
        with open(victim, 'rb') as f:
            original = f.read()
        os.chmod(victim, 0o644)
        with open(victim, 'ab') as f:
            f.write(b'local edit\n')
        before = {h: tree(self.hosts.dest(h)) for h in HOSTS}

        stats, results, _ = self.hosts.run()
        self.assertEqual(stats['bravo']['failures'], 1)
        self.assertIn(victim, results['bravo']['msg'])
        # The way out named as the play writes it; kittool's report once.
        self.assertIn('force: true', results['bravo']['msg'])
        self.assertNotIn('--overwrite', results['bravo']['msg'] + ''.join(results['bravo']['problems']))
        self.assertIsInstance(results['bravo']['report'], dict)
        self.assertFalse({'stdout', 'stdout_lines', 'output'} & set(results['bravo']))
        self.assertEqual(tree(self.hosts.dest('bravo')), before['bravo'])
        for h in ('alpha', 'charlie'):
            self.assertEqual((stats[h]['failures'], stats[h]['changed']), (0, 0))

        stats, results, _ = self.hosts.run(extra={'kit_force': True})
        self.assertEqual((stats['bravo']['failures'], stats['bravo']['changed']), (0, 1))
        self.assertEqual(results['bravo']['replaced'], [victim])
        with open(victim, 'rb') as f:
            self.assertEqual(f.read(), original)
        for h in ('alpha', 'charlie'):
            self.assertEqual((stats[h]['failures'], stats[h]['changed']), (0, 0))
            self.assertEqual(tree(self.hosts.dest(h)), before[h])

    def test_check_mode_reports_and_writes_nothing(self):
        stats, results, _ = self.hosts.run('--check', '--diff')
        self.assert_all_changed(stats, results, True)
        for h in HOSTS:
            self.assertFalse(os.path.exists(self.hosts.dest(h)))
            self.assertEqual(os.listdir(os.path.join(self.hosts.top, h, 'receipts')), [])
            created = results[h]['created']
            self.assertTrue(created)
            diff = results[h]['diff']
            listed = [line for line in diff['after'].splitlines()]
            self.assertEqual(sorted(listed), sorted(created))
            self.assertEqual(diff['before'], '')

    def test_diff_lists_the_files(self):
        stats, results, proc = self.hosts.run('--diff')
        self.assert_all_changed(stats, results, True)
        files = self.installed_files('alpha')
        after = sorted(os.path.relpath(p, self.hosts.dest('alpha'))
                       for p in results['alpha']['diff']['after'].splitlines())
        self.assertEqual(after, files)
        # An edited file forced back shows on both sides, as it stands and as the kit has it.
        victim = os.path.join(self.hosts.dest('alpha'), files[0])
        os.chmod(victim, 0o644)
        with open(victim, 'ab') as f:
            f.write(b'x')
        stats, results, _ = self.hosts.run('--diff', extra={'kit_force': True})
        self.assertEqual(results['alpha']['diff']['before'], victim + ' (as it stands)\n')
        self.assertEqual(results['alpha']['diff']['after'], victim + " (the kit's)\n")
        self.assertEqual(results['bravo']['diff']['after'], '')

    def test_absent_removes_and_a_second_absent_is_ok(self):
        self.hosts.run()
        files = {h: self.installed_files(h) for h in HOSTS}
        stats, results, _ = self.hosts.run('--check', extra={'kit_state': 'absent'})
        self.assert_all_changed(stats, results, True)
        for h in HOSTS:
            self.assertEqual(self.installed_files(h), files[h])
        stats, results, _ = self.hosts.run('--diff', extra={'kit_state': 'absent'})
        self.assert_all_changed(stats, results, True)
        for h in HOSTS:
            self.assertEqual(sorted(os.path.relpath(p, self.hosts.dest(h)) for p in results[h]['removed']), files[h])
            self.assertEqual(self.installed_files(h), [])
            self.assertEqual(os.listdir(os.path.join(self.hosts.top, h, 'receipts')), [])
        stats, results, _ = self.hosts.run(extra={'kit_state': 'absent'})
        self.assert_all_changed(stats, results, False)

    def test_absent_takes_one_kit_of_two(self):
        self.hosts.run()
        demo = {h: self.installed_files(h) for h in HOSTS}
        stats, results, _ = self.hosts.run(extra={'kit_src': self.extra_kit})
        self.assert_all_changed(stats, results, True)
        both = {h: tree(self.hosts.dest(h)) for h in HOSTS}
        for h in HOSTS:
            self.assertEqual(sorted(self.hosts.receipts(h)), ['DEMO', 'XTRA'])

        # Neither src nor prefix: the task cannot choose, and says between
        # what; a prefix left blank names no kit and is refused.
        for prefix, says in ((None, 'DEMO, XTRA'), ('', 'prefix is empty')):
            named = {} if prefix is None else {'kit_prefix': prefix}
            stats, results, _ = self.hosts.run(extra=dict(named, kit_state='absent', kit_src=''))
            for h in HOSTS:
                self.assertEqual(stats[h]['failures'], 1)
                self.assertIn(says, results[h]['msg'])
                self.assertEqual(tree(self.hosts.dest(h)), both[h])

        # By the kit's copy on the host (src), then by its prefix alone.
        for how, gone, stays in (({'kit_src': self.extra_kit}, 'XTRA', 'DEMO'),
                                 ({'kit_src': '', 'kit_prefix': 'DEMO'}, 'DEMO', 'XTRA')):
            with self.subTest(removed=gone):
                absent = dict(how, kit_state='absent')
                kept = {h: tree(self.hosts.dest(h)) for h in HOSTS}
                stats, results, _ = self.hosts.run('--check', extra=absent)
                self.assert_all_changed(stats, results, True)
                for h in HOSTS:
                    self.assertEqual(tree(self.hosts.dest(h)), kept[h])
                stats, results, _ = self.hosts.run('--diff', extra=absent)
                self.assert_all_changed(stats, results, True)
                for h in HOSTS:
                    removed = sorted(os.path.relpath(p, self.hosts.dest(h)) for p in results[h]['removed'])
                    if gone == 'XTRA':
                        self.assertEqual(removed, ['extra/TOOL.CFG', 'extra/TOOL.TXT'])
                        # The demo kit's files stay as they were, its receipt too.
                        self.assertEqual(tree(self.hosts.dest(h)), tree_without(both[h], 'extra'))
                    else:
                        self.assertEqual(removed, demo[h])
                        self.assertEqual(self.installed_files(h), ['extra/TOOL.CFG', 'extra/TOOL.TXT'])
                    self.assertEqual(sorted(self.hosts.receipts(h)), [stays])
                stats, results, _ = self.hosts.run(extra=absent)
                self.assert_all_changed(stats, results, False)
                if gone == 'XTRA':
                    # What stays is whole: its update has nothing to do.
                    stats, results, _ = self.hosts.run()
                    self.assert_all_changed(stats, results, False)
                    stats, results, _ = self.hosts.run(extra={'kit_src': self.extra_kit})
                    self.assert_all_changed(stats, results, True)

        # One kit left: named by neither, it is the one that goes.
        stats, results, _ = self.hosts.run(extra={'kit_state': 'absent', 'kit_src': ''})
        self.assert_all_changed(stats, results, True)
        for h in HOSTS:
            self.assertEqual(results[h]['kit'], 'Extra tools 1.0')
            self.assertEqual((self.installed_files(h), self.hosts.receipts(h)), ([], {}))

    def test_check_mode_on_a_kit_without_checksums_tells_the_truth(self):
        bare = {'kit_src': self.bare_kit}
        stats, results, _ = self.hosts.run(extra=bare)
        self.assert_all_changed(stats, results, True)
        files = {h: self.installed_files(h) for h in HOSTS}
        before = {h: tree(self.hosts.dest(h)) for h in HOSTS}

        # Identical files are no change: check mode must not call them replaced.
        stats, results, _ = self.hosts.run('--check', '--diff', extra=bare)
        self.assert_all_changed(stats, results, False)
        for h in HOSTS:
            self.assertEqual(results[h]['created'] + results[h]['replaced'] + results[h]['removed'], [])
            self.assertEqual(sorted(os.path.relpath(p, self.hosts.dest(h)) for p in results[h]['unchanged']), files[h])
            self.assertEqual((results[h]['diff']['before'], results[h]['diff']['after']), ('', ''))
        stats, results, _ = self.hosts.run(extra=bare)
        self.assert_all_changed(stats, results, False)
        for h in HOSTS:
            self.assertEqual(tree(self.hosts.dest(h)), before[h])

        # One file edited on one host: check mode names that one only, and
        # the forced run then replaces exactly it.
        victim = os.path.join(self.hosts.dest('bravo'), files['bravo'][0])
        os.chmod(victim, 0o644)
        with open(victim, 'ab') as f:
            f.write(b'local edit\n')
        forced = dict(bare, kit_force=True)
        for args in (('--check', '--diff'), ()):
            stats, results, _ = self.hosts.run(*args, extra=forced)
            self.assertEqual(results['bravo']['replaced'], [victim], args)
            if not args:
                self.assertEqual(results['bravo']['kept_copies'], [victim + '.velk-mine'])
            self.assertEqual(len(results['bravo']['unchanged']), len(files['bravo']) - 1)
            self.assertEqual((stats['bravo']['failures'], stats['bravo']['changed']), (0, 1))
            for h in ('alpha', 'charlie'):
                self.assertEqual((stats[h]['failures'], stats[h]['changed']), (0, 0))
        # The edited version is kept beside the file the forced run replaced.
        after = tree(self.hosts.dest('bravo'))
        mine = files['bravo'][0] + '.velk-mine'
        self.assertIn(mine, after)
        del after[mine]
        self.assertEqual(after, before['bravo'])
        with open(victim + '.velk-mine', 'rb') as f:
            self.assertTrue(f.read().endswith(b'local edit\n'))

    def test_a_damaged_kit_fails_that_host_only(self):
        self.hosts.run()
        # charlie lost its files (the folders stay), and the kit it is sent is damaged.
        for rel in self.installed_files('charlie'):
            os.remove(os.path.join(self.hosts.dest('charlie'), rel))
        before = {h: tree(self.hosts.dest(h)) for h in HOSTS}
        source = self.hosts.kit_source('charlie')
        volumes = [f for f in os.listdir(source) if f.upper() not in ('CATALOG.DAT', 'SHA256.SUM')]
        self.assertTrue(volumes)
        for name in volumes:
            path = os.path.join(source, name)
            with open(path, 'r+b') as f:
                f.seek(os.path.getsize(path) // 2)
                f.write(b'\xff' * 64)
        stats, results, _ = self.hosts.run(extra={'kit_copy': True})
        self.assertEqual(stats['charlie']['failures'], 1)
        self.assertTrue(results['charlie']['failed'])
        self.assertIn('kittool extract: ' + self.hosts.dest('charlie'), results['charlie']['msg'])
        for h in HOSTS:
            self.assertEqual(tree(self.hosts.dest(h)), before[h])
        for h in ('alpha', 'bravo'):
            self.assertEqual((stats[h]['failures'], stats[h]['changed']), (0, 0))

    def test_output_that_is_not_kittools_json_fails_the_task(self):
        # In kittool's place, programs that print something else and exit 0
        # (or fail without a word on standard error): each host's task
        # fails naming the first line printed, never with a traceback.
        outputs = {
            'alpha': ('kittool 0.9 (an older one)\nusage: kittool extract ...\n', 0),
            'bravo': ('{"files": "all of them", "removals": [], "installations": {}}\n', 0),
            'charlie': ('Segmentation fault\n', 139),
        }
        first = 'printed output that is not its JSON: kittool 0.9 (an older one)'
        shape = 'printed JSON of another shape (%s): {"files": "all of them", "removals": [], "installations": {}}'
        failed = 'failed with status 139: Segmentation fault'
        cases = [
            ('present', 'extract', {'alpha': first, 'bravo': shape % '"files" is not a list', 'charlie': failed}),
            ('absent', 'installed', {'alpha': first, 'bravo': shape % '"installations" is not a list',
                                     'charlie': failed}),
        ]
        fakes = {}
        for h, (out, status) in outputs.items():
            fakes[h] = os.path.join(self.work, 'fake-kittool-' + h)
            with open(fakes[h], 'w') as f:
                f.write("#!/bin/sh\nprintf %%s '%s'\nexit %d\n" % (out, status))
            os.chmod(fakes[h], 0o755)
        hosts = Hosts(self.kit, kittools=fakes)
        self.addCleanup(hosts.close)
        for state, command, says in cases:
            with self.subTest(state=state):
                extra = {'kit_state': state}
                if state == 'absent':
                    extra['kit_src'] = ''
                stats, results, _ = hosts.run(extra=extra)
                for h, (out, _) in outputs.items():
                    r = results[h]
                    self.assertEqual(stats[h]['failures'], 1, h)
                    self.assertEqual(r['msg'], 'kittool %s %s' % (command, says[h]), h)
                    self.assertFalse({'exception', 'module_stderr', 'module_stdout'} & set(r), (h, r))
                    self.assertEqual(r['output'], out)
                    self.assertFalse(os.path.exists(hosts.dest(h)))

if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'])
