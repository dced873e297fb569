#!/usr/bin/env python3
"""Turns the message-service catalogue (modem/service_tables/data) into C.

The catalogue is one data file per service plus the three shared type tables,
listed in order by data/catalogue. This program parses them, refuses data that
breaks an invariant of the tables (naming the service and the row), and writes:

  msgsvc_tables.c        the tables, service objects and accessors
  msgsvc_tables.h        declarations of every exported name
  msgsvc_tables.map      linker version script: exactly the exported names
  msgsvc_catalogue.inc   one X-macro line per service and shared table

Usage:
  msgsvc_gen.py --data DIR --check
  msgsvc_gen.py --data DIR --out-dir DIR

Standard library only. The data format and the encoded description format are
documented in modem/service_tables/README.md.
"""

import argparse
import os
import re
import sys

# ---------------------------------------------------------------------------
# Encoded descriptions.

KIND_CODES = {
    'u8': 1, 'u16': 2, 'u32': 3, 'u64': 4,
    's8': 5, 's16': 6, 's32': 7, 's64': 8,
    'e8': 9, 'e16': 10, 'e32': 11,
    'str': 12, 'type': 13,
}
KIND_NAMES = {code: name for name, code in KIND_CODES.items()}

# Scalar kinds: (size in the structure, alignment, encoded size).
SCALARS = {
    'u8': (1, 1, 1), 'u16': (2, 2, 2), 'u32': (4, 4, 4), 'u64': (8, 8, 8),
    's8': (1, 1, 1), 's16': (2, 2, 2), 's32': (4, 4, 4), 's64': (8, 8, 8),
    'e8': (4, 4, 1), 'e16': (4, 4, 2), 'e32': (4, 4, 4),
}

FLAG_OPTIONAL = 0x10
FLAG_FIXED_ARRAY = 0x20
FLAG_VARIABLE_ARRAY = 0x40

# Every field of a message travels as tag (1 byte), length (2 bytes), value.
FIELD_HEADER = 3
# A message length is a 16-bit quantity: longer maxima are recorded as this.
LENGTH_LIMIT = 0xFFFF
FIRST_MANDATORY_TAG = 0x01
LAST_MANDATORY_TAG = 0x0F
FIRST_OPTIONAL_TAG = 0x10
LAST_OPTIONAL_TAG = 0xFF
MAX_FIELDS = 255
MAX_TABLE_INDEX = 15
MAX_ENTRY_INDEX = 0xFFF


class DataError(Exception):
  """Data that breaks an invariant; the text names where."""


def count_prefix(max_count):
  """Encoded size of the element count in front of a variable part."""
  return 1 if max_count <= 0xFF else 2


def round_up(value, alignment):
  return (value + alignment - 1) // alignment * alignment


class Field:
  """One field of a described structure."""

  def __init__(self, kind, param=0, optional=False, array=None, count=0):
    self.kind = kind        # a key of KIND_CODES
    self.param = param      # str: longest text; type: type reference
    self.optional = optional
    self.array = array      # None, 'fixed' or 'variable'
    self.count = count      # element count (fixed) or the most (variable)

  def text(self):
    if self.kind == 'str':
      base = 'str<%d>' % self.param
    elif self.kind == 'type':
      table, index = self.param >> 12, self.param & MAX_ENTRY_INDEX
      base = 'type<%d>' % index if table == 0 else 'type<%d:%d>' % (table,
                                                                    index)
    else:
      base = self.kind
    if self.array == 'fixed':
      base += '[%d]' % self.count
    elif self.array == 'variable':
      base += '[..%d]' % self.count
    return 'opt ' + base if self.optional else base


FIELD_RE = re.compile(
    r'^(?P<opt>opt\s+)?'
    r'(?:(?P<scalar>[us](?:8|16|32|64)|e(?:8|16|32))'
    r'|str<(?P<strlen>\d+)>'
    r'|type<(?:(?P<table>\d+):)?(?P<type>\d+)>)'
    r'(?:\[(?P<var>\.\.)?(?P<count>\d+)\])?$')


def parse_description(text, is_message):
  """Parses the text notation of a description into a list of Fields."""
  fields = []
  for part in text.split(','):
    part = ' '.join(part.split())
    m = FIELD_RE.match(part)
    if not m:
      raise DataError('bad field "%s"' % part)
    if m.group('scalar'):
      field = Field(m.group('scalar'))
    elif m.group('strlen') is not None:
      length = int(m.group('strlen'))
      if not 1 <= length <= 0xFFFF:
        raise DataError('string length out of range in "%s"' % part)
      field = Field('str', length)
    else:
      table = int(m.group('table') or 0)
      index = int(m.group('type'))
      if m.group('table') is not None and table == 0:
        raise DataError('write type<%d> for the own table in "%s"' %
                        (index, part))
      if table > MAX_TABLE_INDEX or index > MAX_ENTRY_INDEX:
        raise DataError('type reference out of range in "%s"' % part)
      field = Field('type', table << 12 | index)
    if m.group('opt'):
      if not is_message:
        raise DataError('optional field in a type: "%s"' % part)
      field.optional = True
    if m.group('count') is not None:
      count = int(m.group('count'))
      if not 1 <= count <= 0xFFFF:
        raise DataError('array length out of range in "%s"' % part)
      field.array = 'variable' if m.group('var') else 'fixed'
      field.count = count
    fields.append(field)
  if len(fields) > MAX_FIELDS:
    raise DataError('more than %d fields' % MAX_FIELDS)
  if is_message:
    mandatory = sum(1 for f in fields if not f.optional)
    optional = len(fields) - mandatory
    if mandatory > LAST_MANDATORY_TAG - FIRST_MANDATORY_TAG + 1:
      raise DataError('more than 15 mandatory fields')
    if optional > LAST_OPTIONAL_TAG - FIRST_OPTIONAL_TAG + 1:
      raise DataError('more than 240 optional fields')
  return fields


def format_description(fields):
  return ', '.join(f.text() for f in fields)


def message_tags(fields):
  """Tags of a message's fields: mandatory ones count from 0x01, optional
  ones from 0x10, each in the order written."""
  tags = []
  next_mandatory, next_optional = FIRST_MANDATORY_TAG, FIRST_OPTIONAL_TAG
  for f in fields:
    if f.optional:
      tags.append(next_optional)
      next_optional += 1
    else:
      tags.append(next_mandatory)
      next_mandatory += 1
  return tags


def encode_description(fields, is_message):
  """The byte string carried in the tables for a description."""
  out = bytearray([len(fields)])
  tags = message_tags(fields) if is_message else [None] * len(fields)
  for f, tag in zip(fields, tags):
    kind = KIND_CODES[f.kind]
    if f.optional:
      kind |= FLAG_OPTIONAL
    if f.array == 'fixed':
      kind |= FLAG_FIXED_ARRAY
    elif f.array == 'variable':
      kind |= FLAG_VARIABLE_ARRAY
    out.append(kind)
    if tag is not None:
      out.append(tag)
    if f.kind in ('str', 'type'):
      out += f.param.to_bytes(2, 'little')
    if f.array:
      out += f.count.to_bytes(2, 'little')
  return bytes(out)


class Layout:
  """Size and alignment in the structure, and the most encoded bytes."""

  def __init__(self, size, align, encoded):
    self.size, self.align, self.encoded = size, align, encoded


def describe_layout(fields, is_message, type_layout):
  """Computes the Layout of a description.

  type_layout(reference) gives the Layout of a referenced type or raises
  DataError.
  """
  offset, align, encoded = 0, 1, 0
  members = []
  for f in fields:
    if f.kind == 'str':
      element = Layout(f.param + 1, 1, count_prefix(f.param) + f.param)
    elif f.kind == 'type':
      element = type_layout(f.param)
    else:
      element = Layout(*SCALARS[f.kind])
    value_encoded = element.encoded
    members.clear()
    if f.optional:
      members.append((1, 1))
    if f.array == 'variable':
      members.append((4, 4))
      value_encoded = count_prefix(f.count) + f.count * element.encoded
    if f.array:
      members.append((f.count * element.size, element.align))
      if f.array == 'fixed':
        value_encoded = f.count * element.encoded
    else:
      members.append((element.size, element.align))
    for size, member_align in members:
      offset = round_up(offset, member_align) + size
      align = max(align, member_align)
    encoded += value_encoded + (FIELD_HEADER if is_message else 0)
  return Layout(round_up(offset, align), align, encoded)


# ---------------------------------------------------------------------------
# The catalogue.

SHARED_TABLES = ('common', 'voice_service_common', 'data_common')
COMMON_TABLE = 'common_ovra_idl_type_table_object_v01'
DIRECTIONS = ('requests', 'responses', 'indications')


class Entry:
  """A type or message entry: size and description (None for no fields)."""

  def __init__(self, index, size, state, fields, line):
    self.index, self.size, self.line = index, size, line
    self.state = state      # 'fields', 'empty' (message without fields) or
    self.fields = fields    # 'unused' (unused index)


class Row:

  def __init__(self, msg_id, ref, length, line):
    self.id, self.ref, self.length, self.line = msg_id, ref, length, line


class Table:
  """An IdlTypeTableObject: own entries and its referenced-table list."""

  def __init__(self, key, path):
    self.key, self.path = key, path
    self.name = None
    self.types, self.messages = [], []
    self.refs = []          # Tables; entry 0 is the table itself
    self.exported = False


class Service:

  def __init__(self, key, path):
    self.key, self.path = key, path
    self.header = {}
    self.rows = {d: [] for d in DIRECTIONS}
    self.table = Table(key, path)


HEADER_KEYS = {
    'service': ('service', 'accessor', 'object', 'format', 'major', 'minor',
                'service_id', 'max_length', 'type_table', 'counts'),
    'table': ('table', 'counts'),
}
OPTIONAL_KEYS = {'service': ('extra_table',), 'table': ()}


def parse_int(text, where):
  try:
    return int(text, 0)
  except ValueError:
    raise DataError('%s: "%s" is not a number' % (where, text)) from None


def parse_file(path):
  """Parses one data file into ('service'|'table', header, sections)."""
  header, sections, section, kind = {}, {}, None, None
  with open(path, encoding='utf-8') as f:
    for number, raw in enumerate(f, 1):
      line = raw.split('#', 1)[0].strip()
      where = '%s:%d' % (os.path.basename(path), number)
      if not line:
        continue
      if line.startswith('['):
        m = re.match(r'^\[(\w+)\]$', line)
        if not m or m.group(1) not in ('types', 'messages') + DIRECTIONS:
          raise DataError('%s: unknown section %s' % (where, line))
        section = m.group(1)
        if section in sections:
          raise DataError('%s: section [%s] given twice' % (where, section))
        sections[section] = []
        continue
      words = line.split(None, 2 if section in ('types', 'messages') else -1)
      if section is None:
        if kind is None:
          if words[0] not in HEADER_KEYS:
            raise DataError('%s: a data file starts with "service" or '
                            '"table"' % where)
          kind = words[0]
        allowed = HEADER_KEYS[kind] + OPTIONAL_KEYS[kind]
        if words[0] not in allowed:
          raise DataError('%s: unknown key "%s"' % (where, words[0]))
        if words[0] in header:
          raise DataError('%s: key "%s" given twice' % (where, words[0]))
        header[words[0]] = (words[1:], where)
      else:
        sections[section].append((words, where, number))
  if kind is None:
    raise DataError('%s: empty data file' % os.path.basename(path))
  for key in HEADER_KEYS[kind]:
    if key not in header:
      raise DataError('%s: key "%s" missing' % (os.path.basename(path), key))
  return kind, header, sections


def header_words(header, key, count):
  words, where = header[key]
  if len(words) != count:
    raise DataError('%s: "%s" takes %d value(s)' % (where, key, count))
  return words, where


def parse_counts(header, names):
  words, where = header['counts']
  if len(words) != 2 * len(names) or words[0::2] != list(names):
    raise DataError('%s: counts are written "%s"' %
                    (where, ' '.join('%s N' % n for n in names)))
  return {n: parse_int(v, where) for n, v in zip(words[0::2], words[1::2])}


def parse_entries(table, sections, label, is_message, service_name):
  entries = []
  for words, where, number in sections.get(label, []):
    what = '%s: %s %s' % (service_name, label[:-1], words[0])
    if len(words) != 3:
      raise DataError('%s (%s): write index, size, description' %
                      (what, where))
    index = parse_int(words[0], where)
    size = parse_int(words[1], where)
    if index != len(entries):
      raise DataError('%s (%s): entries are numbered 0, 1, 2, ... in order '
                      '(expected %d)' % (what, where, len(entries)))
    text = words[2].strip()
    if text == 'unused':
      if not is_message:
        raise DataError('%s: a type entry cannot be unused' % what)
      entries.append(Entry(index, size, 'unused', None, number))
    elif text == '-':
      if not is_message:
        raise DataError('%s: a type has at least one field' % what)
      entries.append(Entry(index, size, 'empty', None, number))
    else:
      try:
        fields = parse_description(text, is_message)
      except DataError as e:
        raise DataError('%s: %s' % (what, e)) from None
      entries.append(Entry(index, size, 'fields', fields, number))
  return entries


def load_table_file(key, path, kind, header, sections):
  name = header_words(header, 'table', 1)[0][0]
  table = Table(key, path)
  table.name, table.exported = name, True
  counts = parse_counts(header, ('types', 'messages'))
  for section in sections:
    if section not in ('types', 'messages'):
      raise DataError('%s: a shared table has no [%s]' % (name, section))
  table.types = parse_entries(table, sections, 'types', False, name)
  table.messages = parse_entries(table, sections, 'messages', True, name)
  for label, entries in (('types', table.types),
                         ('messages', table.messages)):
    if len(entries) != counts[label]:
      raise DataError('%s: counts say %d %s, the table has %d' %
                      (name, counts[label], label, len(entries)))
  return table


def load_service_file(key, path, kind, header, sections):
  svc = Service(key, path)
  name = header_words(header, 'service', 1)[0][0]
  if name != key:
    raise DataError('%s: file %s holds service "%s"' %
                    (name, os.path.basename(path), name))
  svc.name = name
  words, where = header_words(header, 'accessor', 4)
  svc.accessor = words[0]
  svc.accepted = tuple(parse_int(w, where) for w in words[1:])
  svc.object = header_words(header, 'object', 1)[0][0]
  for k in ('format', 'major', 'minor', 'service_id', 'max_length'):
    words, where = header_words(header, k, 1)
    svc.header[k] = parse_int(words[0], where)
  svc.table.name = header_words(header, 'type_table', 1)[0][0]
  svc.extra = header['extra_table'][0][0] if 'extra_table' in header else None
  svc.counts = parse_counts(header, DIRECTIONS + ('types', 'messages'))
  svc.table.types = parse_entries(svc.table, sections, 'types', False, name)
  svc.table.messages = parse_entries(svc.table, sections, 'messages', True,
                                     name)
  for direction in DIRECTIONS:
    for words, where, number in sections.get(direction, []):
      if len(words) != 3:
        raise DataError('%s: %s row at %s: write id, reference, length' %
                        (name, direction, where))
      svc.rows[direction].append(
          Row(*(parse_int(w, where) for w in words), number))
  return svc


class Catalogue:

  def __init__(self):
    self.services = []
    self.shared = []        # Tables in catalogue order


def load(data_dir):
  """Reads data_dir/catalogue and every file it lists."""
  listing = os.path.join(data_dir, 'catalogue')
  cat = Catalogue()
  names = []
  with open(listing, encoding='utf-8') as f:
    for line in f:
      line = line.split('#', 1)[0].strip()
      if line:
        names.append(line)
  present = sorted(n for n in os.listdir(data_dir)
                   if n.endswith(('.svc', '.tbl')))
  stray = sorted(set(present) - set(names))
  if stray:
    raise DataError('catalogue: data files not listed: %s' % ', '.join(stray))
  if len(set(names)) != len(names):
    raise DataError('catalogue: a file is listed twice')
  for file_name in names:
    path = os.path.join(data_dir, file_name)
    key, ext = os.path.splitext(file_name)
    if ext not in ('.svc', '.tbl') or not os.path.exists(path):
      raise DataError('catalogue: no data file %s' % file_name)
    kind, header, sections = parse_file(path)
    if (kind == 'service') != (ext == '.svc'):
      raise DataError('%s: .svc files hold services, .tbl files shared '
                      'tables' % file_name)
    if kind == 'table':
      cat.shared.append(load_table_file(key, path, kind, header, sections))
    else:
      cat.services.append(load_service_file(key, path, kind, header,
                                            sections))
  link(cat)
  return cat


def link(cat):
  """Builds each table's referenced-table list."""
  by_name = {t.name: t for t in cat.shared}
  if tuple(t.key for t in cat.shared) != SHARED_TABLES:
    raise DataError('catalogue: the shared tables are %s, in this order' %
                    ', '.join(SHARED_TABLES))
  for table in cat.shared:
    table.refs = [table]
  for svc in cat.services:
    svc.table.refs = [svc.table, by_name[COMMON_TABLE]]
    if svc.extra is not None:
      if svc.extra not in by_name or svc.extra == COMMON_TABLE:
        raise DataError('%s: extra_table %s is not one of the other shared '
                        'tables' % (svc.name, svc.extra))
      svc.table.refs.append(by_name[svc.extra])


# ---------------------------------------------------------------------------
# Invariants.

# The four rows through which services use the common table.
COMMON_ROWS = {
    ('requests', 0x1E): (0x1000, 0),
    ('responses', 0x1E): (0x1001, 8204),
    ('requests', 0x1F): (0x1002, 5),
    ('responses', 0x1F): (0x1003, 115),
}
COMMON_USERS = 14
COMMON_MESSAGE_SIZES = (1, 8208, 2, 128)
SHARED_COUNTS = {'common': (1, 4), 'voice_service_common': (0, 0),
                 'data_common': (1, 0)}
VOICE_ROWS = {
    'requests': [(0x0003, 0x0000, 68), (0x001E, 0x1000, 0),
                 (0x001F, 0x1002, 5), (0x0020, 0x0002, 2094)],
    'responses': [(0x0003, 0x0001, 7), (0x001E, 0x1001, 8204),
                  (0x0020, 0x0003, 212)],
    'indications': [(0x0025, 0x000A, 5), (0x0026, 0x000B, 1101)],
}
VOICE_MESSAGE0_SIZE = 34
VOICE_TYPE0_SIZE = 140
LARGEST_STRUCTURE = ('cat', 'message', 111800)
TOTAL_TYPES = 626
TOTAL_MESSAGES = 1405


class Checker:
  """Computes layouts and collects every broken invariant."""

  def __init__(self, cat):
    self.cat = cat
    self.errors = []
    self.type_layouts = {}  # (table key, index) -> Layout
    self.message_layouts = {}

  def error(self, text):
    self.errors.append(text)

  def type_layout(self, table, index, stack=()):
    key = (table.key, index)
    if key in self.type_layouts:
      return self.type_layouts[key]
    if key in stack:
      raise DataError('type %d of %s contains itself' % (index, table.key))
    if index >= len(table.types):
      raise DataError('%s has no type %d' % (table.key, index))
    entry = table.types[index]
    layout = describe_layout(
        entry.fields, False,
        lambda ref: self.resolve_type(table, ref, stack + (key,)))
    self.type_layouts[key] = layout
    return layout

  def resolve_type(self, table, ref, stack):
    ref_table, index = ref >> 12, ref & MAX_ENTRY_INDEX
    if ref_table >= len(table.refs):
      raise DataError('type<%d:%d> names referenced table %d of %d' %
                      (ref_table, index, ref_table, len(table.refs)))
    return self.type_layout(table.refs[ref_table], index, stack)

  def check_table(self, table, label):
    for entry in table.types:
      where = '%s: type %d' % (label, entry.index)
      try:
        layout = self.type_layout(table, entry.index)
      except DataError as e:
        self.error('%s: %s' % (where, e))
        continue
      if layout.size > 0xFFFFFFFF:
        self.error('%s: lays out more than 32 bits of bytes' % where)
      elif layout.size != entry.size:
        self.error('%s: size %d, but its description "%s" lays out %d bytes'
                   % (where, entry.size, format_description(entry.fields),
                      layout.size))
    for entry in table.messages:
      where = '%s: message %d' % (label, entry.index)
      if entry.state == 'unused':
        if entry.size != 0:
          self.error('%s: an unused index has size 0' % where)
        continue
      if entry.state == 'empty':
        layout = Layout(1, 1, 0)
      else:
        try:
          layout = describe_layout(
              entry.fields, True,
              lambda ref, t=table: self.resolve_type(t, ref, ()))
        except DataError as e:
          self.error('%s: %s' % (where, e))
          continue
      self.message_layouts[(table.key, entry.index)] = layout
      if layout.size != entry.size:
        what = ('a message without fields has size 1'
                if entry.state == 'empty' else
                'its description "%s" lays out %d bytes' %
                (format_description(entry.fields), layout.size))
        self.error('%s: size %d, but %s' % (where, entry.size, what))

  def check_service(self, svc):
    name = svc.name
    h = svc.header
    for what, pattern in (('accessor', '%s_get_service_object_internal_v'),
                          ('object', '%s_ovra_idl_service_object_v'),
                          ('type_table', '%s_ovra_idl_type_table_object_v')):
      value = svc.table.name if what == 'type_table' else getattr(svc, what)
      if not re.match('^' + re.escape(pattern % name) + r'\d\d$', value):
        self.error('%s: %s %s does not follow %s<version>' %
                   (name, what, value, pattern % name))
    for label, have in (('requests', len(svc.rows['requests'])),
                        ('responses', len(svc.rows['responses'])),
                        ('indications', len(svc.rows['indications'])),
                        ('types', len(svc.table.types)),
                        ('messages', len(svc.table.messages))):
      if have != svc.counts[label]:
        self.error('%s: counts say %d %s, the tables have %d' %
                   (name, svc.counts[label], label, have))
    for direction in DIRECTIONS:
      previous = None
      for number, row in enumerate(svc.rows[direction]):
        where = '%s: %s row %d (id 0x%04X)' % (name, direction, number,
                                                row.id)
        for value, what in ((row.id, 'id'), (row.ref, 'reference'),
                            (row.length, 'length')):
          if not 0 <= value <= 0xFFFF:
            self.error('%s: %s does not fit 16 bits' % (where, what))
        if previous is not None and row.id <= previous:
          self.error('%s: identifiers must ascend (follows 0x%04X)' %
                     (where, previous))
        previous = row.id
        self.check_row(svc, direction, row, where)
    requests = [r.id for r in svc.rows['requests']]
    responses = [r.id for r in svc.rows['responses']]
    if requests != responses:
      for number, (a, b) in enumerate(zip(requests + [None] * len(responses),
                                          responses + [None] * len(requests))):
        if a != b:
          self.error('%s: responses row %d: id %s where the requests list %s'
                     % (name, number, '-' if b is None else '0x%04X' % b,
                        '-' if a is None else '0x%04X' % a))
          break
    lengths = [r.length for d in DIRECTIONS for r in svc.rows[d]]
    if lengths and max(lengths) != h['max_length']:
      self.error('%s: max_length %d, but the longest message row is %d' %
                 (name, h['max_length'], max(lengths)))
    uses_common = any(r.ref >> 12 == 1 for d in DIRECTIONS
                      for r in svc.rows[d])
    for direction in ('requests', 'responses'):
      for msg_id in (0x1E, 0x1F):
        rows = [r for r in svc.rows[direction] if r.id == msg_id]
        if uses_common and not rows:
          self.error('%s: %s: no row for id 0x%04X, which every service '
                     'using the common table carries' %
                     (name, direction, msg_id))

  def check_row(self, svc, direction, row, where):
    ref_table, index = row.ref >> 12, row.ref & MAX_ENTRY_INDEX
    common = COMMON_ROWS.get((direction, row.id))
    if common is not None or ref_table == 1:
      if common is None:
        self.error('%s: only ids 0x001E and 0x001F of requests and responses '
                   'refer to the common table' % where)
        return
      if (row.ref, row.length) != common:
        self.error('%s: must be reference 0x%04X, length %d (common table)' %
                   (where, common[0], common[1]))
        return
    if ref_table >= len(svc.table.refs):
      self.error('%s: reference 0x%04X selects table %d, the service has %d'
                 % (where, row.ref, ref_table, len(svc.table.refs)))
      return
    table = svc.table.refs[ref_table]
    if index >= len(table.messages):
      self.error('%s: reference 0x%04X: %s has %d messages' %
                 (where, row.ref, table.name, len(table.messages)))
      return
    if table.messages[index].state == 'unused':
      self.error('%s: reference 0x%04X names an unused index' %
                 (where, row.ref))
      return
    layout = self.message_layouts.get((table.key, index))
    if layout is None:
      return  # its own error is reported already
    expected = min(layout.encoded, LENGTH_LIMIT)
    if row.length != expected:
      self.error('%s: length %d, but message 0x%04X encodes to at most %d '
                 'bytes' % (where, row.length, row.ref, expected))

  def check_catalogue(self):
    cat = self.cat
    seen = {}
    for svc in cat.services:
      for symbol in (svc.accessor, svc.object, svc.table.name):
        if symbol in seen:
          self.error('%s: name %s is also used by %s' %
                     (svc.name, symbol, seen[symbol]))
        seen[symbol] = svc.name
    for table in cat.shared:
      types, messages = SHARED_COUNTS[table.key]
      if (len(table.types), len(table.messages)) != (types, messages):
        self.error('%s: holds %d types and %d messages; it must hold %d and '
                   '%d' % (table.name, len(table.types), len(table.messages),
                           types, messages))
    common = cat.shared[0]
    sizes = tuple(m.size for m in common.messages)
    if sizes != COMMON_MESSAGE_SIZES:
      self.error('%s: message sizes %s; they must be %s' %
                 (common.name, sizes, COMMON_MESSAGE_SIZES))
    elif common.messages[0].state != 'empty':
      self.error('%s: message 0 has no fields' % common.name)
    users = [s.name for s in cat.services
             if any(r.ref >> 12 == 1 for r in s.rows['requests'])]
    if len(users) != COMMON_USERS:
      self.error('catalogue: %d services use the common table (%s); %d must'
                 % (len(users), ', '.join(users), COMMON_USERS))
    types = sum(len(t.types) for t in self.all_tables())
    messages = sum(len(t.messages) for t in self.all_tables())
    if (types, messages) != (TOTAL_TYPES, TOTAL_MESSAGES):
      self.error('catalogue: %d type and %d message entries in all; there '
                 'must be %d and %d' % (types, messages, TOTAL_TYPES,
                                        TOTAL_MESSAGES))
    self.check_voice()
    self.check_largest()

  def check_voice(self):
    voice = next((s for s in self.cat.services if s.name == 'voice'), None)
    if voice is None:
      self.error('catalogue: no voice service')
      return
    for direction, rows in VOICE_ROWS.items():
      have = {r.id: r for r in voice.rows[direction]}
      for msg_id, ref, length in rows:
        row = have.get(msg_id)
        if row is None or (row.ref, row.length) != (ref, length):
          self.error('voice: %s row for id 0x%04X must be reference 0x%04X, '
                     'length %d' % (direction, msg_id, ref, length))
    if not voice.table.messages or voice.table.messages[0].size != \
        VOICE_MESSAGE0_SIZE:
      self.error('voice: message 0 must describe %d bytes' %
                 VOICE_MESSAGE0_SIZE)
    if not voice.table.types or voice.table.types[0].size != VOICE_TYPE0_SIZE:
      self.error('voice: type 0 must describe %d bytes' % VOICE_TYPE0_SIZE)

  def check_largest(self):
    largest = None
    for table in self.all_tables():
      for label, entries in (('type', table.types),
                             ('message', table.messages)):
        for e in entries:
          if largest is None or e.size > largest[2]:
            largest = (table.key, label, e.size, e.index)
          elif e.size == largest[2]:
            largest = (largest[0], largest[1], largest[2], None)
    if largest is None or largest[:3] != LARGEST_STRUCTURE or \
        largest[3] is None:
      self.error('catalogue: the largest structure must be one %s of %s, of '
                 '%d bytes; it is %s' %
                 (LARGEST_STRUCTURE[1], LARGEST_STRUCTURE[0],
                  LARGEST_STRUCTURE[2],
                  largest and '%s %s of %d bytes%s' %
                  (largest[0], largest[1], largest[2],
                   '' if largest[3] is not None else ' (more than one)')))

  def all_tables(self):
    return [s.table for s in self.cat.services] + self.cat.shared

  def run(self):
    for table in self.cat.shared:
      self.check_table(table, table.name)
    for svc in self.cat.services:
      self.check_table(svc.table, svc.name)
    for svc in self.cat.services:
      self.check_service(svc)
    self.check_catalogue()
    return self.errors


def check(cat):
  """Raises DataError listing every broken invariant."""
  errors = Checker(cat).run()
  if errors:
    raise DataError('\n'.join(errors))


# ---------------------------------------------------------------------------
# Output.

def c_bytes(data):
  return ', '.join('0x%02x' % b for b in data)


def emit_table(out, table, ident):
  """Writes one IdlTypeTableObject and the arrays it points to."""
  for label, entries, is_message in (('t', table.types, False),
                                     ('m', table.messages, True)):
    for e in entries:
      if e.state == 'fields':
        data = encode_description(e.fields, is_message)
        out.append('static const uint8_t %s_%s%d[%d] = {%s};' %
                   (ident, label, e.index, len(data), c_bytes(data)))
  pointers = {}
  for label, entries, c_type in (('types', table.types, 'TypeTableEntry'),
                                 ('messages', table.messages,
                                  'MessageTableEntry')):
    if not entries:
      pointers[label] = 'NULL'
      continue
    prefix = label[0]
    out.append('static const %s %s_%s[%d] = {' %
               (c_type, ident, label, len(entries)))
    for e in entries:
      desc = ('%s_%s%d' % (ident, prefix, e.index)
              if e.state == 'fields' else 'NULL')
      out.append('    {%du, %s},' % (e.size, desc))
    out.append('};')
    pointers[label] = '%s_%s' % (ident, label)
  refs = ', '.join('&' + t.name for t in table.refs)
  out.append('static const IdlTypeTableObject* const %s_referenced[%d] = '
             '{%s, NULL};' % (ident, len(table.refs) + 1, refs))
  storage = '' if table.exported else 'static '
  out.append('%sconst IdlTypeTableObject %s = {' % (storage, table.name))
  out.append('    %du, %du, 1u, {0u, 0u, 0u}, %s, %s, %s_referenced, NULL};'
             % (len(table.types), len(table.messages), pointers['types'],
                pointers['messages'], ident))
  out.append('')


def generate_c(cat):
  out = ['/* Generated by msgsvc_gen.py from modem/service_tables/data.',
         ' * Do not edit. */',
         '#include <stddef.h>',
         '#include <stdint.h>',
         '',
         '#include "modem/service_tables/msgsvc_tables.h"',
         '']
  out.append('/* Service type tables, defined below. */')
  for svc in cat.services:
    out.append('static const IdlTypeTableObject %s;' % svc.table.name)
  out.append('')
  for table in cat.shared:
    out.append('/* Shared table %s. */' % table.key)
    emit_table(out, table, table.key)
  for svc in cat.services:
    h = svc.header
    out.append('/* Service %s. */' % svc.name)
    emit_table(out, svc.table, svc.key)
    pointers = {}
    for direction in DIRECTIONS:
      rows = svc.rows[direction]
      if not rows:
        pointers[direction] = 'NULL'
        continue
      # Records start 4-byte aligned, like every record of the tables.
      out.append('static _Alignas(4) const ServiceMessageEntry %s_%s[%d] = {' %
                 (svc.key, direction, len(rows)))
      for r in rows:
        out.append('    {0x%04xu, 0x%04xu, %du},' % (r.id, r.ref, r.length))
      out.append('};')
      pointers[direction] = '%s_%s' % (svc.key, direction)
    out.append('const IdlServiceObject %s = {' % svc.object)
    out.append('    %du, %du, %du, %du, %du, %du, %du, 0u, %s, %s, %s, &%s, '
               '%du, NULL};' %
               (h['format'], h['major'], h['service_id'], h['max_length'],
                len(svc.rows['requests']), len(svc.rows['responses']),
                len(svc.rows['indications']), pointers['requests'],
                pointers['responses'], pointers['indications'],
                svc.table.name, h['minor']))
    major, minor, fmt = svc.accepted
    out.append('const IdlServiceObject* %s(int32_t major, int32_t minor, '
               'int32_t format) {' % svc.accessor)
    out.append('  if (major == %d && minor == %d && format == %d) {' %
               (major, minor, fmt))
    out.append('    return &%s;' % svc.object)
    out.append('  }')
    out.append('  return NULL;')
    out.append('}')
    out.append('')
  return '\n'.join(out)


def generate_header(cat):
  out = ['/* Generated by msgsvc_gen.py from modem/service_tables/data.',
         ' * Do not edit. */',
         '#ifndef MODEM_SERVICE_TABLES_MSGSVC_TABLES_H_',
         '#define MODEM_SERVICE_TABLES_MSGSVC_TABLES_H_',
         '',
         '#include <stdint.h>',
         '',
         '#include "modem/service_tables/idl_records.h"',
         '',
         '#ifdef __cplusplus',
         'extern "C" {',
         '#endif',
         '']
  for table in cat.shared:
    out.append('extern const IdlTypeTableObject %s;' % table.name)
  out.append('')
  for svc in cat.services:
    out.append('extern const IdlServiceObject %s;' % svc.object)
    out.append('const IdlServiceObject* %s(int32_t major, int32_t minor, '
               'int32_t format);' % svc.accessor)
  out += ['', '#ifdef __cplusplus', '}  /* extern "C" */', '#endif', '',
          '#endif  /* MODEM_SERVICE_TABLES_MSGSVC_TABLES_H_ */', '']
  return '\n'.join(out)


def exported_names(cat):
  names = []
  for svc in cat.services:
    names += [svc.accessor, svc.object]
  names += [t.name for t in cat.shared]
  return names


def generate_version_script(cat):
  out = ['/* Generated by msgsvc_gen.py: the exported names, nothing else. */',
         '{', '  global:']
  out += ['    %s;' % n for n in exported_names(cat)]
  out += ['  local:', '    *;', '};', '']
  return '\n'.join(out)


def generate_catalogue(cat):
  out = ['/* Generated by msgsvc_gen.py from modem/service_tables/data.',
         ' * MSGSVC_SERVICE(prefix, accessor, object, major, minor, format)',
         ' * MSGSVC_SHARED_TABLE(key, object) */']
  for svc in cat.services:
    out.append('MSGSVC_SERVICE(%s, %s, %s, %d, %d, %d)' %
               ((svc.name, svc.accessor, svc.object) + svc.accepted))
  for table in cat.shared:
    out.append('MSGSVC_SHARED_TABLE(%s, %s)' % (table.key, table.name))
  return '\n'.join(out) + '\n'


def write_if_changed(path, text):
  try:
    with open(path, encoding='utf-8') as f:
      if f.read() == text:
        return
  except FileNotFoundError:
    pass
  with open(path, 'w', encoding='utf-8') as f:
    f.write(text)


def main(argv):
  parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
  parser.add_argument('--data', required=True, help='catalogue directory')
  parser.add_argument('--check', action='store_true',
                      help='only check the invariants')
  parser.add_argument('--out-dir', help='directory for the generated files')
  args = parser.parse_args(argv)
  try:
    cat = load(args.data)
    check(cat)
  except DataError as e:
    sys.stderr.write('msgsvc_gen: refused:\n%s\n' % e)
    return 1
  if args.out_dir:
    os.makedirs(args.out_dir, exist_ok=True)
    for name, text in (('msgsvc_tables.c', generate_c(cat)),
                       ('msgsvc_tables.h', generate_header(cat)),
                       ('msgsvc_tables.map', generate_version_script(cat)),
                       ('msgsvc_catalogue.inc', generate_catalogue(cat))):
      write_if_changed(os.path.join(args.out_dir, name), text)
  elif not args.check:
    parser.error('give --check or --out-dir')
  return 0


if __name__ == '__main__':
  sys.exit(main(sys.argv[1:]))
