#!/usr/bin/env python3
"""Tests of msgsvc_gen: the description format, and that broken data is
refused with the service and the row named."""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), 'data')
sys.path.insert(0, HERE)

import msgsvc_gen as gen  # pylint: disable=wrong-import-position

RESULT = gen.Layout(8, 4, 4)  # the common result structure "e16, e16"


def resolve_result(ref):
  if ref & 0xFFF != 0:
    raise gen.DataError('no type %d' % ref)
  return RESULT


class DescriptionTest(unittest.TestCase):

  # text, golden bytes, size, alignment, most encoded bytes (as a message)
  CASES = [
      ('u16', [1, 0x02, 0x01], 2, 2, 5),
      ('type<0>, opt u8[..8192]',
       [2, 0x0D, 0x01, 0x00, 0x00, 0x51, 0x10, 0x00, 0x20], 8208, 4, 8204),
      ('type<0>, opt u64, opt u8[..93]',
       [3, 0x0D, 0x01, 0x00, 0x00, 0x14, 0x10, 0x51, 0x11, 0x5D, 0x00], 128,
       8, 115),
      ('opt u16[4]', [1, 0x32, 0x10, 0x04, 0x00], 10, 2, 11),
      ('str<300>', [1, 0x0C, 0x01, 0x2C, 0x01], 301, 1, 305),
      ('str<255>', [1, 0x0C, 0x01, 0xFF, 0x00], 256, 1, 259),
      ('e8, u64', [2, 0x09, 0x01, 0x04, 0x02], 16, 8, 15),
      ('u32[..3]', [1, 0x43, 0x01, 0x03, 0x00], 16, 4, 16),
      ('type<0>[..300]', [1, 0x4D, 0x01, 0x00, 0x00, 0x2C, 0x01], 2404, 4,
       1205),
      ('s8, opt s64', [2, 0x05, 0x01, 0x18, 0x10], 16, 8, 15),
      ('e32, opt e16, s32', [3, 0x0B, 0x01, 0x1A, 0x10, 0x07, 0x02], 16, 4,
       19),
      ('type<1:0>', [1, 0x0D, 0x01, 0x00, 0x10], 8, 4, 7),
  ]

  def test_golden_bytes_layout_and_text(self):
    for text, golden, size, align, encoded in self.CASES:
      with self.subTest(text):
        fields = gen.parse_description(text, True)
        self.assertEqual(list(gen.encode_description(fields, True)), golden)
        layout = gen.describe_layout(fields, True, resolve_result)
        self.assertEqual((layout.size, layout.align, layout.encoded),
                         (size, align, encoded))
        self.assertEqual(gen.format_description(fields), text)

  def test_types_carry_no_tags_and_encode_without_headers(self):
    fields = gen.parse_description('u8, u8, str<130>, u32', False)
    self.assertEqual(list(gen.encode_description(fields, False)),
                     [4, 0x01, 0x01, 0x0C, 0x82, 0x00, 0x03])
    layout = gen.describe_layout(fields, False, resolve_result)
    self.assertEqual((layout.size, layout.align, layout.encoded),
                     (140, 4, 1 + 1 + 1 + 130 + 4))

  def test_tags_count_mandatory_and_optional_fields_apart(self):
    fields = gen.parse_description('u8, opt u8, u16, opt u32, opt s8', True)
    self.assertEqual(gen.message_tags(fields), [0x01, 0x10, 0x02, 0x11, 0x12])

  def test_refuses_malformed_text(self):
    cases = [
        ('u7', True, 'bad field'),
        ('opt u8', False, 'optional field in a type'),
        ('type<0:3>', True, 'write type<3>'),
        ('type<16:0>', True, 'out of range'),
        ('str<0>', True, 'string length'),
        ('u8[0]', True, 'array length'),
        ('u8[..65536]', True, 'array length'),
        (', '.join(['u8'] * 16), True, 'more than 15 mandatory'),
    ]
    for text, is_message, expected in cases:
      with self.subTest(text):
        with self.assertRaisesRegex(gen.DataError, re.escape(expected)):
          gen.parse_description(text, is_message)


class CatalogueTest(unittest.TestCase):
  """Each case breaks one thing in a copy of the real data."""

  def setUp(self):
    self.dir = tempfile.mkdtemp()
    self.data = os.path.join(self.dir, 'data')
    self.reset()

  def reset(self):
    shutil.rmtree(self.data, ignore_errors=True)
    shutil.copytree(DATA, self.data)

  def tearDown(self):
    shutil.rmtree(self.dir)

  def edit(self, file_name, section, key, change):
    """Rewrites the line of `section` whose first word is `key` (the header
    when section is None) with change(words) -> words."""
    path = os.path.join(self.data, file_name)
    with open(path, encoding='utf-8') as f:
      lines = f.read().split('\n')
    current, done = None, False
    for i, line in enumerate(lines):
      m = re.match(r'^\[(\w+)\]', line)
      if m:
        current = m.group(1)
        continue
      words = line.split(None, 2) if current in ('types', 'messages') \
          else line.split()
      if current == section and words and words[0] == key:
        lines[i] = '  '.join(change(words))
        done = True
        break
    self.assertTrue(done, '%s [%s] %s not found' % (file_name, section, key))
    with open(path, 'w', encoding='utf-8') as f:
      f.write('\n'.join(lines))

  def refusal(self):
    try:
      gen.check(gen.load(self.data))
    except gen.DataError as e:
      return str(e)
    self.fail('the data was accepted')

  def test_the_catalogue_passes(self):
    gen.check(gen.load(DATA))

  def set_word(self, index, value):
    def change(words):
      words = list(words)
      words[index] = value
      return words
    return change

  def test_refusals_name_the_service_and_the_row(self):
    cases = [
        ('ids descend', ('voice.svc', 'requests', '0x0021',
                         self.set_word(0, '0x0010')),
         'voice: requests row 4 (id 0x0010): identifiers must ascend '
         '(follows 0x0020)'),
        ('requests and responses differ', ('wds.svc', 'responses', '0x001E',
                                           self.set_word(0, '0x001D')),
         'where the requests list 0x001E'),
        ('largest length', ('voice.svc', None, 'max_length',
                            self.set_word(1, '9094')),
         'voice: max_length 9094, but the longest message row is 9093'),
        ('reference past the table', ('sar.svc', 'requests', '0x001E',
                                      lambda w: w), None),
        ('length off by one', ('cxm.svc', 'indications', None, None),
         'encodes to at most'),
        ('size off', ('voice.svc', 'messages', '5',
                      lambda w: [w[0], str(int(w[1]) + 4), w[2]]),
         'voice: message 5: size'),
        ('common row', ('wds.svc', 'responses', '0x001E',
                        self.set_word(2, '8203')),
         '(id 0x001E): must be reference 0x1001, length 8204 (common table)'),
        ('common table from another id', ('ctl.svc', 'requests', None, None),
         'only ids 0x001E and 0x001F of requests and responses refer to the '
         'common table'),
        ('type size', ('voice.svc', 'types', '0',
                       lambda w: [w[0], w[1], 'u8, u8, str<126>, u32']),
         'voice: type 0: size 140, but its description '
         '"u8, u8, str<126>, u32" lays out 136 bytes'),
        ('type containing itself', ('nas.svc', 'types', '0',
                                    lambda w: [w[0], w[1], 'type<0>']),
         'nas: type 0: type 0 of nas contains itself'),
        ('voice row', ('voice.svc', 'indications', '0x0026',
                       self.set_word(2, '1100')),
         'voice: indications row for id 0x0026 must be reference 0x000B, '
         'length 1101'),
        ('bad field', ('voice.svc', 'messages', '3',
                       lambda w: [w[0], w[1], 'u7']),
         'voice: message 3: bad field "u7"'),
        ('entry numbering', ('pdc.svc', 'messages', '2',
                             self.set_word(0, '3')),
         'pdc: message 3'),
    ]
    for name, (file_name, section, key, change), expected in cases:
      with self.subTest(name):
        self.reset()
        if name == 'reference past the table':
          # The first own request of sar names message 0x0FFF instead.
          key = self.first_own_row('sar.svc', 'requests')
          change = self.set_word(1, '0x0FFF')
          expected = ('sar: requests row 0 (id %s): reference 0x0FFF: '
                      'sar_ovra_idl_type_table_object_v01 has 6 messages' %
                      key)
        elif name == 'length off by one':
          key = self.first_own_row(file_name, section)
          change = lambda w: [w[0], w[1], str(int(w[2]) + 1)]
          expected = 'cxm: indications row 0 (id %s): length' % key
        elif name == 'common table from another id':
          key = self.first_own_row(file_name, section)
          change = self.set_word(1, '0x1000')
          expected = 'ctl: requests row 0 (id %s): ' % key + expected
        self.edit(file_name, section, key, change)
        self.assertIn(expected, self.refusal())

  def first_own_row(self, file_name, section):
    svc = next(s for s in gen.load(self.data).services
               if s.key == os.path.splitext(file_name)[0])
    return '0x%04X' % svc.rows[section][0].id

  def test_unused_index_cannot_be_referenced(self):
    svc = next(s for s in gen.load(self.data).services if s.key == 'dsd')
    row = svc.rows['responses'][0]
    self.edit('dsd.svc', 'messages', str(row.ref),
              lambda w: [w[0], '0', 'unused'])
    self.assertIn('dsd: responses row 0 (id 0x%04X): reference 0x%04X names '
                  'an unused index' % (row.id, row.ref), self.refusal())

  def test_totals(self):
    # One more message entry (unused) in imsvt, counted in its header.
    path = os.path.join(self.data, 'imsvt.svc')
    with open(path, encoding='utf-8') as f:
      text = f.read()
    text = text.replace('messages 33', 'messages 34')
    text = text.replace('\n[requests]', '\n33  0  unused\n\n[requests]')
    with open(path, 'w', encoding='utf-8') as f:
      f.write(text)
    self.assertIn('catalogue: 626 type and 1406 message entries in all; '
                  'there must be 626 and 1405', self.refusal())

  def test_largest_structure(self):
    self.edit('pbm.svc', 'types', '0',
              lambda w: [w[0], '111800', 'u8[60000], u8[51800]'])
    self.assertIn('the largest structure must be one message of cat, of '
                  '111800 bytes; it is', self.refusal())

  def test_stray_data_file(self):
    shutil.copy(os.path.join(self.data, 'svs.svc'),
                os.path.join(self.data, 'svs2.svc'))
    self.assertIn('catalogue: data files not listed: svs2.svc',
                  self.refusal())

  def test_generated_c_exports_only_the_catalogue(self):
    cat = gen.load(DATA)
    source = gen.generate_c(cat)
    exported = re.findall(r'^const IdlServiceObject\*? ?(\w+)', source, re.M)
    exported += re.findall(r'^const IdlTypeTableObject (\w+)', source, re.M)
    self.assertEqual(sorted(exported), sorted(gen.exported_names(cat)))
    self.assertEqual(len(exported), 26 * 2 + 3)
    script = gen.generate_version_script(cat)
    self.assertIn('  local:\n    *;', script)
    for name in exported:
      self.assertIn('    %s;\n' % name, script)


if __name__ == '__main__':
  unittest.main(verbosity=2)
