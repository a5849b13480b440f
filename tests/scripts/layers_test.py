#!/usr/bin/env python3
"""The layer check on the sources, and on a small tree that breaks each rule."""

import importlib.util
import os
import sys
import tempfile
import unittest

SOURCE_ROOT, QTCORE_DIR = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

found = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(SOURCE_ROOT, "scripts", "check-layers.py"))
layers = importlib.util.module_from_spec(found)
found.loader.exec_module(layers)


class LayerCheck(unittest.TestCase):
    def test_the_sources_keep_their_layers(self):
        self.assertEqual(layers.check_tree(SOURCE_ROOT, QTCORE_DIR), [])

    def test_each_kind_of_breach_is_found(self):
        cases = [
            ("transfer/a.cpp", "#include <QtWidgets/QLabel>\n", "QtWidgets"),
            ("downloads/a.cpp", "#include <QLabel>\n", "QtWidgets"),
            ("core/a.h", "#include <QImage>\n", "QtGui"),
            ("converter/a.cpp", "#include <QQuickWidget>\n", "QtQuickWidgets"),
            ("core/a.h", '#include "session/download_job.h"\n', "layer"),
            ("session/a.cpp", '#include "downloads/list_cells.h"\n', "layer"),
            ("transfer/a.cpp", '#include "streams/stream_transfer.h"\n', "layer"),
            ("streams/a.cpp", '#include "resolve/site_rules.h"\n', "layer"),
            ("resolve/a.cpp", '#include "session/download_job.h"\n', "layer"),
            ("resolve/a.cpp", '#include "transfer/fetch.h"\n', "may not include"),
            ("resolve/a.cpp", "#include <curl/curl.h>\n", "may not include"),
            ("sites/a.cpp", '#include "settings/settings_store.h"\n', "layer"),
            ("downloads/a.cpp", '#include "downloads/forms/add_frm.h"\n', "layer"),
            ("settings/forms/a.cpp", '#include "app/main_frm.h"\n', "layer"),
            ("remote/a.cpp", "#include <QWidget>\n", "QtWidgets"),
            ("remote/a.cpp", '#include "transfer/fetch.h"\n', "may not include"),
            ("remote/a.cpp", '#include "cli/get_command.h"\n', "layer"),
        ]
        for path, text, reason in cases:
            with self.subTest(path=path, text=text), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, os.path.dirname(path)))
                with open(os.path.join(root, path), "w") as handle:
                    handle.write(text)
                problems = layers.check_tree(root, QTCORE_DIR)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(reason, problems[0])

    def test_allowed_includes_pass(self):
        allowed = [
            ("transfer/a.cpp", "#include <QString>\n#include <QtCore/QFile>\n#include <curl/curl.h>\n"),
            ("session/a.cpp", '#include "resolve/site_rules.h"\n#include "streams/stream_transfer.h"\n'
                              '#include "transfer/fetch.h"\n'),
            ("resolve/a.cpp", '#include "sites/site_table.h"\n#include "core/download_item.h"\n'),
            ("downloads/a.cpp", '#include "session/download_job.h"\n#include "core/download_item.h"\n'),
            ("downloads/forms/a.cpp", "#include <QWidget>\n#include \"platform/message_box.h\"\n"),
            ("app/a.cpp", '#include "downloads/forms/add_frm.h"\n'),
            ("remote/a.cpp", '#include <QHttpServerRequest>\n#include <QWebSocket>\n#include <QTcpServer>\n'
                             '#include "session/download_session.h"\n#include "downloads/new_items.h"\n'),
        ]
        for path, text in allowed:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, os.path.dirname(path)))
                with open(os.path.join(root, path), "w") as handle:
                    handle.write(text)
                self.assertEqual(layers.check_tree(root, QTCORE_DIR), [])


if __name__ == "__main__":
    unittest.main()
