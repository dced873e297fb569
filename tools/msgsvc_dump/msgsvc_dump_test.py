#!/usr/bin/env python3
"""Runs msgsvc_dump (under the emulator) and compares what it reports with
the catalogue data that the library was generated from.

Usage: msgsvc_dump_test.py --data DIR --generator DIR -- COMMAND...
"""

import argparse
import json
import subprocess
import sys
import unittest

ARGS = None
gen = None  # the generator module, imported from --generator


def run(*args):
  return subprocess.run(ARGS.command + list(args), capture_output=True,
                        text=True, timeout=120)


def text_of(entry):
  if entry.state == 'fields':
    return gen.format_description(entry.fields)
  return '-' if entry.state == 'empty' else 'unused'


class DumpTest(unittest.TestCase):

  @classmethod
  def setUpClass(cls):
    cls.cat = gen.load(ARGS.data)

  def test_listing_reports_every_service_in_accessor_order(self):
    out = run('--json')
    self.assertEqual(out.returncode, 0, out.stderr)
    listed = json.loads(out.stdout)['services']
    self.assertEqual([s['service'] for s in listed],
                     [s.name for s in self.cat.services])
    for svc, got in zip(self.cat.services, listed):
      with self.subTest(service=svc.name):
        h = svc.header
        self.assertEqual(got['accessor'], svc.accessor)
        self.assertEqual(got['object'], svc.object)
        self.assertEqual(tuple(got['accepts']), svc.accepted)
        self.assertEqual(
            (got['format'], got['major'], got['minor'], got['service_id'],
             got['max_length']),
            (h['format'], h['major'], h['minor'], h['service_id'],
             h['max_length']))
        self.assertEqual(got['counts'], svc.counts)

  def test_tables_are_the_data_carried_unchanged(self):
    out = run('--json', *[s.name for s in self.cat.services])
    self.assertEqual(out.returncode, 0, out.stderr)
    dumped = json.loads(out.stdout)['services']
    self.assertEqual(len(dumped), len(self.cat.services))
    for svc, got in zip(self.cat.services, dumped):
      with self.subTest(service=svc.name):
        self.assertEqual(got['referenced_tables'],
                         ['own'] + [t.name for t in svc.table.refs[1:]])
        for direction in gen.DIRECTIONS:
          self.assertEqual(got['rows'][direction],
                           [[r.id, r.ref, r.length]
                            for r in svc.rows[direction]], direction)
        self.assertEqual(got['types'],
                         [{'size': e.size, 'description': text_of(e)}
                          for e in svc.table.types])
        self.assertEqual(got['messages'],
                         [{'size': e.size, 'description': text_of(e)}
                          for e in svc.table.messages])

  def test_text_listing_and_dump(self):
    out = run()
    self.assertEqual(out.returncode, 0, out.stderr)
    lines = out.stdout.splitlines()
    self.assertEqual(len(lines), len(self.cat.services))
    self.assertRegex(lines[0], r'^voice +voice_get_service_object_internal_v02'
                     r' +accepts 2\.37\.6 +format 6 +id +9 ')
    self.assertRegex(lines[9], r'^svs .* accepts 1\.1\.2 .* max +7$')

    out = run('voice')
    self.assertEqual(out.returncode, 0, out.stderr)
    voice = self.cat.services[0]
    first = voice.rows['requests'][0]
    self.assertIn('  0x0003  0x0000     68  %s\n' %
                  text_of(voice.table.messages[0]), out.stdout)
    self.assertEqual(first.id, 0x0003)
    self.assertIn('  0x001E  0x1000      0  -\n', out.stdout)
    self.assertIn('referenced tables: 0=own '
                  '1=common_ovra_idl_type_table_object_v01 '
                  '2=voice_service_common_ovra_idl_type_table_object_v02\n',
                  out.stdout)

  def test_unknown_service_is_refused(self):
    out = run('novoice')
    self.assertEqual(out.returncode, 2)
    self.assertIn('no service "novoice"', out.stderr)
    self.assertEqual(out.stdout, '')


def main():
  global ARGS, gen
  parser = argparse.ArgumentParser()
  parser.add_argument('--data', required=True)
  parser.add_argument('--generator', required=True)
  parser.add_argument('command', nargs='+')
  ARGS, rest = parser.parse_known_args()
  sys.path.insert(0, ARGS.generator)
  import msgsvc_gen  # pylint: disable=import-outside-toplevel
  gen = msgsvc_gen
  unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
  main()
