#!/usr/bin/python
# Copyright (c) 2026 The kitinstall developers
# MIT License (see LICENSE)
#
# A thin layer over kittool: the options become one kittool command with
# --json, and the plan or the result kittool prints becomes the task's
# result. kittool decides everything; this file only translates.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kit
short_description: Install a software kit into a folder with kittool, idempotently
description:
  - Makes I(dest) hold exactly the chosen packages of the kit in I(src), with
    C(kittool extract --update), or takes an installation away with
    C(kittool remove).
  - One I(dest) may hold several kits, each with a receipt of its own. With
    I(state=absent), I(src) or I(prefix) says which of them goes.
  - Runs on the managed host. C(kittool) must be installed there and the kit
    already copied there (for instance with M(ansible.builtin.copy)).
  - Files that already hold the kit's bytes are left untouched; missing ones
    are created, changed ones replaced when they still match the receipt of
    the previous run, and files the selection no longer has are removed.
  - All or nothing. When the task fails, I(dest) is as it was.
  - A file changed locally since it was installed fails the task, named,
    and nothing is changed, unless I(force=true) (the kit's version replaces
    it) or I(keep_changed=true) (it stays as it is).
  - When kittool's output is not the JSON the module expects (another
    program in I(kittool)'s place, a kittool too old or too new), the task
    fails and names the first line of that output.
version_added: "1.0.0"
author:
  - The kitinstall developers
options:
  src:
    description:
      - The kit on the managed host, as C(kittool extract) reads it - a
        folder (which may hold the kit's disk images), a disk image or an
        archive.
      - Required with I(state=present).
      - With I(state=absent), optional - only the kit's prefix is read from
        it (C(kittool list)), and the installation of that kit in I(dest) is
        removed, whatever other kits I(dest) holds.
    type: path
  dest:
    description:
      - The folder the kit is installed below.
    type: path
    required: true
  packages:
    description:
      - The packages to install, each C(NAME) or C(NAME=PATH) (at I(PATH)
        below I(dest) instead of the kit's default path).
      - Neither this nor I(all) - on the first install, the packages the kit
        selects by default; on later runs, the packages installed before (as
        their receipt records them), so that an update keeps the selection.
    type: list
    elements: str
    default: []
  all:
    description:
      - Every package of the kit.
    type: bool
    default: false
  lowercase:
    description:
      - Lower-case the names that come from the kit (package paths and file
        names).
    type: bool
    default: false
  volumes:
    description:
      - More places to look for the kit's volume files, after I(src) - folders,
        disk images or archives.
    type: list
    elements: path
    default: []
  prefix:
    description:
      - With I(state=absent), the kit whose installation in I(dest) is
        removed, by its prefix as C(kittool installed) shows it (the volume
        files' prefix, C(DEMO) for C(DEMO1.DAT)). For a kit no longer on the
        host, in place of I(src); given with I(src), the two must agree.
      - Neither this nor I(src) - the one installation in I(dest); when
        I(dest) holds several, the task fails and names their prefixes.
    type: str
  state:
    description:
      - C(present) installs or updates; C(absent) removes the installation
        in I(dest) that a receipt records (of the kit I(src) or I(prefix)
        names). Removing what is not there is no change.
    type: str
    choices: [present, absent]
    default: present
  force:
    description:
      - Replace (C(present)) or remove (C(absent)) files changed locally
        since they were installed, and with C(present) files that stand in
        the way. A replaced file that was changed locally is kept beside it
        under a name I(kept_copies) gives.
    type: bool
    default: false
  keep_changed:
    description:
      - With C(present), leave files changed locally since they were
        installed as they stand, without the kit's version of them; they
        are listed in I(kept). Excludes I(force).
    type: bool
    default: false
  state_dir:
    description:
      - The folder of kittool's receipts. Default kittool's own -
        C(/var/lib/kittool) for root, C($XDG_STATE_HOME/kittool) otherwise.
    type: path
  kittool:
    description:
      - The kittool program to run, a path or a name looked up in C(PATH).
    type: str
    default: kittool
attributes:
  check_mode:
    support: full
    description: Runs kittool's dry run; writes nothing.
  diff_mode:
    support: full
    description: Lists the files that are or would be created, replaced and removed.
notes:
  - C(changed) is true exactly when a file is created, replaced or removed
    (or would be, in check mode).
'''

EXAMPLES = r'''
- name: Copy the kit to the host
  ansible.builtin.copy:
    src: kits/tools/
    dest: /srv/kits/tools/
    mode: preserve

- name: Install its default packages in /opt/tools
  velk.kits.kit:
    src: /srv/kits/tools
    dest: /opt/tools

- name: Install two packages, one of them elsewhere, replacing local changes
  velk.kits.kit:
    src: /srv/kits/tools
    dest: /opt/tools
    packages:
      - Utilities
      - Help=doc/help
    force: true

- name: Take the installation away (the only kit in /opt/tools)
  velk.kits.kit:
    dest: /opt/tools
    state: absent

- name: Take one kit away from a folder that holds two, by its copy on the host
  velk.kits.kit:
    src: /srv/kits/tools
    dest: /opt
    state: absent

- name: The same for a kit whose copy is gone, by its prefix
  velk.kits.kit:
    prefix: TOOLS
    dest: /opt
    state: absent
'''

RETURN = r'''
changed:
  description: True when a file was (or, in check mode, would be) created, replaced or removed.
  returned: always
  type: bool
created:
  description: The files created (or to be created), full paths.
  returned: success
  type: list
  elements: str
  sample: ["/opt/tools/BIN/TOOL.EXE"]
replaced:
  description: The files replaced (or to be replaced), full paths.
  returned: success
  type: list
  elements: str
removed:
  description: The files removed (or to be removed), full paths.
  returned: success
  type: list
  elements: str
unchanged:
  description: The kit's files that already held the kit's bytes, full paths.
  returned: success
  type: list
  elements: str
kept:
  description: With I(keep_changed=true), the files changed locally that were left as they stand, full paths.
  returned: success, with state=present
  type: list
  elements: str
kept_copies:
  description: With I(force=true), the copies of locally changed files kept beside the kit's version, full paths.
  returned: success, with state=present
  type: list
  elements: str
kit:
  description: The kit's name (with I(state=absent), the name its receipt records).
  returned: when kittool named it
  type: str
  sample: Tools 2.1
dest:
  description: The destination folder.
  returned: always
  type: str
msg:
  description: What was done, or, on failure, kittool's message naming what stopped it (with the
    module's options where kittool names its own flags).
  returned: always
  type: str
problems:
  description: What stopped the run, one line each (changed files, files in the way, a damaged kit).
  returned: on failure, when kittool planned
  type: list
  elements: str
report:
  description: kittool's JSON report of the run that failed, as it printed it.
  returned: on failure, when kittool printed its JSON
  type: dict
output:
  description: What kittool printed on standard output when it was not its JSON.
  returned: on failure, when kittool printed something else
  type: str
rc:
  description: kittool's exit status.
  returned: on failure, when kittool ran
  type: int
cmd:
  description: The kittool command that was run.
  returned: always
  type: list
  elements: str
'''

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule


def extract_command(kittool, params, check_mode):
    """The kittool extract --update command for state=present."""
    cmd = [kittool, 'extract', '--update', '--json']
    if check_mode:
        cmd.append('--dry-run')
    # No selection given: none passed, so that kittool keeps the one its
    # receipt records (or, on a first install, the kit's default).
    if params.get('all'):
        cmd.append('--all')
    for package in params.get('packages') or []:
        cmd += ['-p', package]
    if params.get('lowercase'):
        cmd.append('--lowercase')
    for volume in params.get('volumes') or []:
        cmd += ['--volumes', volume]
    if params.get('force'):
        cmd.append('--overwrite=always')
    elif params.get('keep_changed'):
        cmd.append('--overwrite=keep')
    if params.get('state_dir'):
        cmd += ['--state-dir', params['state_dir']]
    # '--' ends the options: a kit or a folder whose name starts with '-'.
    cmd += ['--', params['src'], params['dest']]
    return cmd


def remove_command(kittool, params, check_mode, prefix=None):
    """The kittool remove command for state=absent; prefix names the kit
    when DEST may hold several."""
    cmd = [kittool, 'remove', '--json']
    if check_mode:
        cmd.append('--dry-run')
    if params.get('force'):
        cmd.append('--force')
    if params.get('state_dir'):
        cmd += ['--state-dir', params['state_dir']]
    cmd += ['--', params['dest']]
    if prefix:
        cmd.append(prefix)
    return cmd


def list_command(kittool, params):
    """kittool list for the catalog of src: the kit's prefix."""
    return [kittool, 'list', '--json', '--', params['src']]


def installed_command(kittool, params):
    cmd = [kittool, 'installed', '--json']
    if params.get('state_dir'):
        cmd += ['--state-dir', params['state_dir']]
    return cmd


# What the module reads of each command's JSON: a field's value is a type,
# [shape] for a list of that shape, or {field: shape} for an object that
# has at least those fields. Anything else kittool prints is passed over.
SHAPES = {
    'extract': {'files': [{'target': str, 'action': str}], 'removals': [str]},
    'remove': {'destination': str, 'remove': [str]},
    'installed': {'installations': [{'prefix': str, 'destination': str}]},
    'list': {'header': {}},
}


def shape_fault(value, shape, where='the report'):
    """None when value has the shape, else what differs, in words."""
    if isinstance(shape, list):
        if not isinstance(value, list):
            return '%s is not a list' % where
        for item in value:
            fault = shape_fault(item, shape[0], 'an entry of ' + where)
            if fault:
                return fault
        return None
    if isinstance(shape, dict):
        if not isinstance(value, dict):
            return '%s is not an object' % where
        for name, inner in shape.items():
            if name not in value:
                return '%s has no "%s"' % (where, name)
            fault = shape_fault(value[name], inner, '"%s"' % name)
            if fault:
                return fault
        return None
    return None if isinstance(value, shape) else '%s is not a %s' % (where, 'text' if shape is str else shape.__name__)


# Enough of a line to know it again; a message is no place for megabytes.
FIRST_LINE_SHOWN = 160


def first_line(text):
    for line in text.splitlines():
        line = line.strip()
        if line:
            return line if len(line) <= FIRST_LINE_SHOWN else line[:FIRST_LINE_SHOWN] + '...'
    return ''


def read_report(command, out):
    """kittool's JSON on standard output as the module reads it:
    (report, None), or (None, what is wrong with the output)."""
    try:
        value = json.loads(out)
    # Nesting too deep for the parser is no JSON of kittool's either.
    except (ValueError, RecursionError):
        if not out.strip():
            return None, 'kittool %s printed nothing on standard output' % command
        return None, 'kittool %s printed output that is not its JSON: %s' % (command, first_line(out))
    fault = shape_fault(value, SHAPES[command])
    if fault:
        return None, 'kittool %s printed JSON of another shape (%s): %s' % (command, fault, first_line(out))
    return value, None


# kittool's flags, as its messages suggest them, and the module's options
# that do the same; longest first, so that --overwrite=always is one.
OPTION_WORDS = [
    ('--overwrite=always', 'force: true'),
    ('--overwrite=keep', 'keep_changed: true'),
    ('--force', 'force: true'),
    ('--state-dir', 'state_dir'),
    ('--volumes', 'volumes'),
    ('--lowercase', 'lowercase: true'),
    ('--all', 'all: true'),
]


def in_module_words(text):
    """A kittool message with its flags named as the module's options."""
    words = dict(OPTION_WORDS)
    # A flag stands alone in the text: not inside a path or another word.
    # Compiled here, on the way to a failure: a run that succeeds never
    # needs it.
    pattern = r'(?<![^\s(])(%s)(?=[\s),;:]|\.?$|\.\s)' % '|'.join(re.escape(flag) for flag, _ in OPTION_WORDS)
    return re.sub(pattern, lambda m: words[m.group(1)], text)


def error_message(stderr, fallback):
    lines = [line for line in stderr.splitlines() if line.strip()]
    return in_module_words('\n'.join(lines)) if lines else fallback


def run_kittool(module, command, cmd):
    """Runs one kittool command and returns its JSON report. The task fails,
    naming what went wrong, when kittool fails or prints what the module
    cannot read; kittool's JSON then goes in the result once, as report."""
    rc, out, err = module.run_command(cmd, environ_update={'LC_ALL': 'C.UTF-8'})
    report, fault = read_report(command, out)
    if rc == 0 and report is not None:
        return report
    dest = module.params['dest']
    if rc != 0:
        msg = error_message(err, 'kittool %s failed with status %d' % (command, rc) +
                            (': ' + first_line(out) if report is None and out.strip() else ''))
    else:
        msg = fault
    extra = {'cmd': cmd, 'rc': rc, 'dest': dest}
    if report is not None:
        extra['report'] = report
        problems = report.get('problems')
        if isinstance(problems, list):
            extra['problems'] = [in_module_words(p) for p in problems if isinstance(p, str)]
    elif out.strip():
        extra['output'] = out
    module.fail_json(msg=msg, **extra)


def extract_result(report):
    """Sorts the files of kittool extract's report by what happens to them:
    the plan's word in a dry run, what was done after a run (a file of a
    kit without checksums found the same is unchanged in both)."""
    lists = {'created': [], 'replaced': [], 'removed': [], 'unchanged': [], 'kept': [], 'kept_copies': []}
    words = {'create': 'created', 'replace': 'replaced', 'unchanged': 'unchanged', 'keep': 'kept', 'kept': 'kept'}
    for f in report.get('files', []):
        key = words.get(f.get('action'))
        if key:
            lists[key].append(f.get('target'))
        # kittool names the copy below DEST; the result gives full paths.
        copy = f.get('kept_copy')
        if isinstance(copy, str) and copy:
            lists['kept_copies'].append(os.path.join(report.get('destination') or '', copy))
    lists['removed'] = list(report.get('removals', []))
    changed = bool(lists['created'] or lists['replaced'] or lists['removed'])
    return lists, changed


def diff_of(lists):
    before = sorted(['%s (as it stands)' % p for p in lists['replaced']] + lists['removed'])
    after = sorted(['%s (the kit\'s)' % p for p in lists['replaced']] + lists['created'])
    return {
        'before_header': 'files before',
        'after_header': 'files after',
        'before': ''.join(line + '\n' for line in before),
        'after': ''.join(line + '\n' for line in after),
    }


def prefix_of(listing):
    """The volume prefix in kittool list's JSON, None when it has none."""
    header = listing.get('header') if listing else None
    prefix = header.get('volume_prefix') if isinstance(header, dict) else None
    return prefix if isinstance(prefix, str) and prefix else None


def text_or_none(value):
    return value if isinstance(value, str) else None


def run_present(module, kittool):
    params = module.params
    cmd = extract_command(kittool, params, module.check_mode)
    report = run_kittool(module, 'extract', cmd)
    dest = params['dest']
    lists, changed = extract_result(report)
    if changed:
        msg = '%s: %d created, %d replaced, %d removed, %d unchanged' % (
            dest, len(lists['created']), len(lists['replaced']), len(lists['removed']), len(lists['unchanged']))
        if module.check_mode:
            msg = 'would update ' + msg
    else:
        msg = '%s holds the kit\'s files' % dest
    if lists['kept']:
        msg += '; %d changed locally, kept as they stand' % len(lists['kept'])
    result = dict(changed=changed, kit=text_or_none(report.get('kit')), dest=dest, msg=msg, cmd=cmd, **lists)
    if module._diff:
        result['diff'] = diff_of(lists)
    module.exit_json(**result)


def kit_to_remove(module, kittool):
    """The prefix of the kit state=absent removes: src's, or the prefix
    option's; None when neither names one."""
    params = module.params
    prefix = params.get('prefix')
    # An empty one, from a variable left blank, would name no kit at all.
    if prefix == '':
        module.fail_json(msg='prefix is empty: give the kit\'s prefix, or leave the option out',
                         dest=params['dest'])
    if not params.get('src'):
        return prefix
    cmd = list_command(kittool, params)
    found = prefix_of(run_kittool(module, 'list', cmd))
    if found is None:
        module.fail_json(msg='the kit in %s has no volume prefix to find its installation by' % params['src'],
                         cmd=cmd, dest=params['dest'])
    if prefix and prefix != found:
        module.fail_json(msg='src %s is the kit %s, not %s' % (params['src'], found, prefix),
                         cmd=cmd, dest=params['dest'])
    return found


def run_absent(module, kittool):
    params = module.params
    dest = params['dest']
    prefix = kit_to_remove(module, kittool)
    # kittool records DEST with its symbolic links resolved.
    absolute = os.path.realpath(dest)
    # Nothing recorded in DEST is the end state already.
    cmd = installed_command(kittool, params)
    listing = run_kittool(module, 'installed', cmd)
    here = [i['prefix'] for i in listing['installations'] if i['destination'] == absolute]
    if prefix is not None:
        here = [p for p in here if p == prefix]
    if not here:
        what = 'no installation of the kit %s in %s' % (prefix, dest) if prefix else 'no installation in %s' % dest
        result = dict(changed=False, dest=dest, msg=what, cmd=cmd,
                      created=[], replaced=[], removed=[], unchanged=[])
        if module._diff:
            result['diff'] = diff_of(result)
        module.exit_json(**result)
    if len(here) > 1:
        module.fail_json(msg='%s holds several installations (%s): name the kit with src or prefix' % (
            dest, ', '.join(sorted(here))), cmd=cmd, dest=dest)

    cmd = remove_command(kittool, params, module.check_mode, prefix)
    report = run_kittool(module, 'remove', cmd)
    destination = report['destination']
    lists = {'created': [], 'replaced': [], 'unchanged': [],
             'removed': [os.path.join(destination, p) for p in report['remove']]}
    kit = text_or_none(report.get('kit'))
    # The receipt goes even when every file was gone already: a change.
    msg = '%s %d files of %s from %s' % ('would remove' if module.check_mode else 'removed',
                                         len(lists['removed']), kit, dest)
    result = dict(changed=True, kit=kit, dest=dest, msg=msg, cmd=cmd, **lists)
    if module._diff:
        result['diff'] = diff_of(lists)
    module.exit_json(**result)


class KitModule(AnsibleModule):
    def add_path_info(self, kwargs):
        """AnsibleModule adds the owner, mode and size of a result's dest,
        a file's facts: here dest is the folder the kit is below, whose
        facts say nothing of the kit, and looking up its owner's and
        group's names costs every run (the no-change run most of all)."""
        return kwargs


def main():
    module = KitModule(
        argument_spec=dict(
            src=dict(type='path'),
            dest=dict(type='path', required=True),
            packages=dict(type='list', elements='str', default=[]),
            all=dict(type='bool', default=False),
            lowercase=dict(type='bool', default=False),
            volumes=dict(type='list', elements='path', default=[]),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
            force=dict(type='bool', default=False),
            keep_changed=dict(type='bool', default=False),
            prefix=dict(type='str'),
            state_dir=dict(type='path'),
            kittool=dict(type='str', default='kittool'),
        ),
        required_if=[('state', 'present', ['src'])],
        supports_check_mode=True,
    )
    # Not mutually_exclusive: that refuses the two given at all, and a play
    # may well pass force: false beside keep_changed: true.
    if module.params['force'] and module.params['keep_changed']:
        module.fail_json(msg='force and keep_changed exclude each other: choose one', dest=module.params['dest'])
    kittool = module.params['kittool']
    if os.sep not in kittool:
        kittool = module.get_bin_path(kittool, required=True)
    if module.params['state'] == 'present':
        run_present(module, kittool)
    else:
        run_absent(module, kittool)


if __name__ == '__main__':
    main()
